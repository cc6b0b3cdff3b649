#!/usr/bin/env python3
"""Renders a manual page as man shows it (wide, so that nothing wraps) and
checks that nothing runs together that should stand on its own line: each
synopsis form of the program, each command the synopsis names, and each
tagged entry (.TP) begins its own line. groff stays silent when a .br or a
.TP is missing; the rendered text shows it. Prints one line per problem.

    check_lines.py PAGE
"""
import re
import subprocess
import sys

WIDTH = 250


def render(page):
    run = subprocess.run(["groff", "-man", "-Tascii", "-P", "-cbou", f"-rLL={WIDTH}n", "-rHY=0", page],
                         capture_output=True, text=True, check=True)
    return run.stdout


def plain(macro_line):
    """The text a macro line shows, first word only, as the rendering spells it."""
    rest = re.sub(r"^\.\w+\s*", "", macro_line)
    rest = re.sub(r'\\f[BIRP]|\\f\(..|\\&|"', "", rest).replace("\\-", "-").replace("\\ ", " ")
    return rest.split()[0] if rest.split() else ""


def sections(lines):
    """(name, source lines) of each .SH section."""
    out, name, body = [], "", []
    for line in lines:
        if line.startswith(".SH"):
            out.append((name, body))
            name, body = line[3:].strip().strip('"'), []
        else:
            body.append(line)
    out.append((name, body))
    return out


def starts(text, word):
    """Rendered lines that begin with word (after their indentation)."""
    return [l for l in text.splitlines() if re.match(r"\s*" + re.escape(word) + r"(\s|$|,)", l)]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    page = sys.argv[1]
    source = open(page, encoding="utf-8").read().splitlines()
    text = render(page)
    problems = []

    # The synopsis: one line per form of the program.
    synopsis = dict(sections(source)).get("SYNOPSIS", [])
    program = next((plain(l) for l in synopsis if l.startswith(".B ")), "")
    forms = [l for l in synopsis if re.match(r"\.B\s+" + re.escape(program) + r"(\s|$)", l)]
    shown = text.split("SYNOPSIS", 1)[-1].split("DESCRIPTION", 1)[0]
    lines = [l for l in shown.splitlines() if re.match(r"\s*" + re.escape(program) + r"(\s|$)", l)]
    if len(lines) != len(forms):
        problems.append(f"{page}: the synopsis shows {len(lines)} lines beginning with {program} for "
                        f"{len(forms)} forms: a form runs into another")

    # Each command the synopsis names is the tag of its entry: a line of its
    # own that holds the command and its arguments, and no text before or
    # after them.
    body = text.split("DESCRIPTION", 1)[-1]
    named = {f.split()[2] for f in forms if len(f.split()) > 2 and re.fullmatch(r"[a-z]+", f.split()[2])}
    for segment in re.split(r"(?:^|\s)" + re.escape(program) + r"(?=\s|$)", shown):
        words = segment.split()
        if not words or words[0] not in named:
            continue
        command, allowed = words[0], set(words)
        if not any(set(l.split()) <= allowed for l in starts(body, command)):
            problems.append(f"{page}: the entry of '{command}' is no line of its own: it runs into the text "
                            f"before or after it")

    # Each tagged entry begins its line, as often as the source tags it.
    tags = {}
    for i, line in enumerate(source[:-1]):
        if line.strip() in (".TP", ".TQ") and source[i + 1].startswith("."):
            word = plain(source[i + 1])
            if word:
                tags[word] = tags.get(word, 0) + 1
    for word, count in sorted(tags.items()):
        found = len(starts(text, word))
        if found < count:
            problems.append(f"{page}: '{word}' tags {count} entries but begins {found} lines")

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
