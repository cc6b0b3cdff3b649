// The group database lookup behind the AccessGroup setting.
#pragma once

// The group ID of name in the text of a group file (lines of
// "name:password:gid:members"), or -1 when no line names it.
long FindGroupId(const char* text, const char* name);
