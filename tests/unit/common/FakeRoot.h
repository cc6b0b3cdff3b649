// A temporary root under which the daemon's fixed paths (/data, /dev, /proc,
// /sys) are mapped in unit tests. The platform reads MIRVAK_ROOT once per
// process, so the root is made once and shared by every test of the program;
// a test clears the parts of the tree it uses in its SetUp. A root made here
// is removed when the program exits.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/Platform.h"

namespace fakeroot {

// Removes the root this program made when it exits; a forked child that
// calls exit() leaves it to its parent.
class RootRemover {
public:
    explicit RootRemover(const std::string& dir) : m_Dir(dir), m_Owner(getpid()) {}
    ~RootRemover() {
        if (getpid() != m_Owner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }

private:
    std::string m_Dir;
    pid_t m_Owner;
};

// The root directory (no trailing slash). Uses MIRVAK_ROOT when the
// environment or an earlier test already set it.
inline const std::string& Root() {
    static const std::string root = [] {
        const char* existing = std::getenv("MIRVAK_ROOT");
        if (existing && *existing) {
            std::filesystem::create_directories(existing);
            return std::string(existing);
        }
        char pattern[] = "/tmp/mirvak-unit-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string dir = made ? made : "/tmp/mirvak-unit-fallback";
        std::filesystem::create_directories(dir);
        if (made)
            static const RootRemover remover(dir);
        setenv("MIRVAK_ROOT", dir.c_str(), 1);
        return dir;
    }();
    static const bool mapped = [] {
        plat::SetRootForTests(root.c_str());
        return true;
    }();
    (void)mapped;
    return root;
}

// True when the platform maps paths under Root().
inline bool Active() {
    const std::string& root = Root();  // first: it sets the platform's root
    return root == plat::Root();
}

inline std::string Host(const std::string& logical) {
    return Root() + logical;
}

inline void Remove(const std::string& logical) {
    std::error_code ignored;
    std::filesystem::remove_all(Host(logical), ignored);
}

inline void MakeDir(const std::string& logical) {
    std::filesystem::create_directories(Host(logical));
}

inline void WriteFile(const std::string& logical, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Host(logical)).parent_path());
    std::ofstream out(Host(logical), std::ios::binary | std::ios::trunc);
    out << content;
}

// The whole file, or "<missing>".
inline std::string ReadFile(const std::string& logical) {
    std::ifstream in(Host(logical), std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool Exists(const std::string& logical) {
    struct stat st;
    return lstat(Host(logical).c_str(), &st) == 0;
}

}  // namespace fakeroot
