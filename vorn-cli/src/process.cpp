#include "vorn-cli/src/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "vorn-core/src/io/file.hpp"

extern char** environ;

namespace vorn::cli {

namespace {

using Fd = core::io::FileDescriptor;

struct Pipe {
    Fd read;
    Fd write;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Terminal interrupts are ignored by this process while a child runs: the
// child, in the same process group, gets them and stops, and we report it.
class IgnoreInterrupts {
public:
    IgnoreInterrupts() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &old_int_);
        ::sigaction(SIGQUIT, &ignore, &old_quit_);
    }
    ~IgnoreInterrupts() {
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::sigaction(SIGQUIT, &old_quit_, nullptr);
    }
    IgnoreInterrupts(const IgnoreInterrupts&) = delete;
    IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

private:
    struct sigaction old_int_ {};
    struct sigaction old_quit_ {};
};

std::vector<std::string> child_environment(const Command& command) {
    auto overridden = [&](std::string_view entry) {
        std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& removed : command.remove_env)
            if (name == removed) return true;
        for (const auto& [key, value] : command.set_env)
            if (name == key) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (!overridden(*e)) env.emplace_back(*e);
    for (const auto& [key, value] : command.set_env) env.push_back(key + "=" + value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Reads every captured stream until all writers have closed it.
void drain(std::vector<std::pair<int, std::string*>> streams) {
    while (!streams.empty()) {
        std::vector<pollfd> fds;
        for (const auto& [fd, sink] : streams) fds.push_back(pollfd{fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            streams[i].second->append(buffer, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace

std::string Finished::describe() const {
    if (exit_code) return fmt::format("exit status {}", *exit_code);
    return fmt::format("signal {}", signal);
}

CliResult<Finished> run(const Command& command) {
    std::optional<Pipe> out_pipe, err_pipe;
    if (command.stdout_mode == Output::Capture && !(out_pipe = make_pipe()))
        return fail(error(fmt::format("cannot run `{}`: {}", command.program, std::strerror(errno))));
    if (command.stderr_mode == Output::Capture && !(err_pipe = make_pipe()))
        return fail(error(fmt::format("cannot run `{}`: {}", command.program, std::strerror(errno))));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    auto route = [&](Output mode, std::optional<Pipe>& pipe, int target) {
        if (mode == Output::Capture) posix_spawn_file_actions_adddup2(&actions, pipe->write.get(), target);
        if (mode == Output::Discard)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    };
    route(command.stdout_mode, out_pipe, STDOUT_FILENO);
    route(command.stderr_mode, err_pipe, STDERR_FILENO);
    if (command.dir) posix_spawn_file_actions_addchdir_np(&actions, command.dir->c_str());

    // The child starts with default signal handling and no blocked signals,
    // whatever this process (and the Rust runtime before it) changed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, empty;
    ::sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::sigaddset(&defaults, sig);
    ::sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_storage{command.program};
    argv_storage.insert(argv_storage.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_storage = child_environment(command);
    auto argv = pointers(argv_storage);
    auto envp = pointers(env_storage);

    IgnoreInterrupts ignore;
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our copies of the write ends go, so the reads end with the child's.
    if (out_pipe) (void)out_pipe->write.close();
    if (err_pipe) (void)err_pipe->write.close();
    if (rc != 0) return fail(error(fmt::format("cannot run `{}`: {}", command.program, std::strerror(rc))));

    Finished finished;
    std::vector<std::pair<int, std::string*>> streams;
    if (out_pipe) streams.emplace_back(out_pipe->read.get(), &finished.out);
    if (err_pipe) streams.emplace_back(err_pipe->read.get(), &finished.err);
    drain(std::move(streams));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(error(fmt::format("lost track of `{}`: {}", command.program, std::strerror(errno))));
    }
    if (WIFEXITED(status))
        finished.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        finished.signal = WTERMSIG(status);
    return finished;
}

}  // namespace vorn::cli
