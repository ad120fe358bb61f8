// The automatic numbering's failures: the cause it reports is the one that stopped it.
#include "shell/modNumbering.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child process as a user who cannot write where root could (root's tests
// become a user without an account, others stay themselves); the child's exit status.
int AsUnprivilegedUser(const std::function<int()>& body) {
    constexpr uid_t kUser = 54321;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
                                ::setresuid(kUser, kUser, kUser) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(Numbering, UnwritableDataFolderIsReportedAsSuch) {
    char tmpl[] = "/tmp/mivalto-numbering-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path home = tmpl;
    ASSERT_EQ(::chmod(home.c_str(), 0555), 0);  // readable by the other user, writable by none
    ::setenv("MIVALTO_HOME", home.c_str(), 1);
    const int status = AsUnprivilegedUser([] {
        // The folder "file" is missing and cannot be made in the read-only data folder.
        if (::access(ProgramDirectory().c_str(), W_OK) == 0) return 77;
        HANDLE claim = INVALID_HANDLE_VALUE;
        bool created = false;
        if (ClaimAutomaticFile(1, &claim, &created)) return 1;
        return GetLastError() == static_cast<DWORD>(EACCES) ? 0 : 2;
    });
    ::unsetenv("MIVALTO_HOME");
    std::filesystem::remove_all(home);
    if (status == 77) GTEST_SKIP() << "the folder stays writable for this user";
    EXPECT_EQ(status, 0) << "1: a file was claimed; 2: another cause was given; 100: no other user";
}
