#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

// Tests that listen on or connect to TCP port 6000 run in a network of their own, with only
// a loopback device: a real QOB_Server on this machine must never receive what they send.
// The network is entered before main, while the process has one thread only, which a user
// namespace requires and which makes every later thread and child process share it.
namespace {

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Root makes a network namespace; anybody else a user namespace around it, where the
// user is root of that namespace alone.
bool unshareNetwork() {
    if (::unshare(CLONE_NEWNET) == 0) {
        return true;
    }
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 &&
           writeFile("/proc/self/setgroups", "deny") &&
           writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

const bool g_ownNetwork = unshareNetwork() && loopbackUp();

class OwnNetwork : public ::testing::Environment {
public:
    void SetUp() override {
        if (!g_ownNetwork) {
            GTEST_SKIP() << "no network namespace of the test's own can be made here "
                            "(unshare refused); these tests would reach this machine's "
                            "port 6000 and are not run";
        }
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new OwnNetwork);

}  // namespace
