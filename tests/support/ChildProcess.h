#pragma once

// A program the test starts as a user would: its own arguments and extra environment variables,
// stdout dropped and stderr kept in a file. Killed if still running when the test is done.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace veltrane::test
{
class ChildProcess
{
public:
    ChildProcess (const std::vector<std::string>& args, const std::vector<std::string>& environment, const juce::File& log)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto name = entry.substr (0, entry.find ('=') + 1);
            if (std::none_of (environment.begin(), environment.end(), [&] (const auto& x) { return x.rfind (name, 0) == 0; }))
                env.push_back (entry);
        }
        env.insert (env.end(), environment.begin(), environment.end());

        auto arguments = args;
        std::vector<char*> argv, envp;
        for (auto& a : arguments)
            argv.push_back (a.data());
        for (auto& e : env)
            envp.push_back (e.data());
        argv.push_back (nullptr);
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~ChildProcess()
    {
        if (pid > 0 && ! exitCode)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    /** The exit code once the process has ended within the time, -2 for a signal. */
    std::optional<int> waitForExit (std::chrono::milliseconds limit)
    {
        using namespace std::chrono_literals;

        for (auto waited = 0ms; waited < limit && ! exitCode; waited += 50ms)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -2;
            else
                std::this_thread::sleep_for (50ms);
        }

        return exitCode;
    }

    pid_t pid = -1;
    std::optional<int> exitCode;
};

/** A shell command's standard output, once it has ended. */
inline std::string commandOutput (const std::string& command)
{
    std::string output;
    if (auto* pipe = ::popen (command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
            output += buffer;
        ::pclose (pipe);
    }
    return output;
}
} // namespace veltrane::test
