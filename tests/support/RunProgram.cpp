/*
 * Runs a child process with its standard output and error going to two temporary files, then reads
 * the files back as strings. Captures names and removes the files, Run starts the child and waits
 * for its end, and RunProgram joins the two. Outside Windows, starting and waiting are separate
 * steps, Spawn and WaitFor, so that BackgroundProgram can leave time between them. With files, the
 * child cannot stall on a full pipe while the parent waits.
 */
#include "RunProgram.hpp"

#include "Scratch.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{
// Where one run's output goes: two fresh files, removed afterwards.
class Captures
{
public:
    Captures()
    {
        static std::atomic<int> counter{0};
        // The counter keeps runs within one process apart and the process id keeps processes
        // apart, as in asset-run-0-1234.out.
        const std::string stem = "asset-run-" + std::to_string(counter++) + "-";
#ifdef _WIN32
        const std::string process = std::to_string(GetCurrentProcessId());
#else
        const std::string process = std::to_string(::getpid());
#endif
        out = fs::temp_directory_path() / (stem + process + ".out");
        err = fs::temp_directory_path() / (stem + process + ".err");
    }
    ~Captures()
    {
        // With an error code, remove does not throw for a file system error, which a destructor
        // must not let out.
        std::error_code ignored;
        fs::remove(out, ignored);
        fs::remove(err, ignored);
    }
    Captures(const Captures&) = delete;
    Captures& operator=(const Captures&) = delete;

    fs::path out;
    fs::path err;
};

#ifdef _WIN32
// Quoted as the C runtime splits a command line: backslashes are literal
// except before a quote.
std::wstring Quoted(const std::wstring& arg)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three, which are read back as a backslash and a
        // literal quote. Before any other character the run is copied unchanged.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // A run at the end stands before the closing quote, so it is doubled to keep that quote from
    // being escaped.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

struct Handle
{
    explicit Handle(HANDLE h) : handle(h) {}
    ~Handle()
    {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so both values are
        // left unclosed.
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
            CloseHandle(handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE handle;
};

HANDLE Inheritable(const fs::path& path)
{
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

int Run(const std::vector<std::string>& argv, const Captures& captures)
{
    std::wstring commandLine;
    for (std::size_t i = 0; i < argv.size(); ++i)
    {
        std::string arg = argv[i];
        if (i == 0 && !arg.empty() && arg[0] == '/')
            arg = "Z:" + arg;
        commandLine += (i > 0 ? L" " : L"") + Quoted(fs::u8path(arg).wstring());
    }
    const Handle out(Inheritable(captures.out));
    const Handle err(Inheritable(captures.err));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.handle;
    startup.hStdError = err.handle;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it needs a mutable buffer. With no
    // application name given, the program comes from the first quoted argument. Handle inheritance
    // must be on for the child to get the two files.
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        throw std::runtime_error("cannot start " + argv[0]);
    const Handle thread(process.hThread);
    const Handle child(process.hProcess);
    WaitForSingleObject(child.handle, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.handle, &status);
    return static_cast<int>(status);
}
#else
pid_t Spawn(const std::vector<std::string>& argv, const Captures& captures)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens take place in the child, so the parent's own output stays where it was.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, captures.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, captures.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value, and a program name without a slash is looked up in
    // PATH.
    const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int WaitFor(pid_t pid)
{
    int raw = 0;
    // A signal handled by this process can cut the wait short, so it is started again.
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR)
        continue;
    // Exit status 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int Run(const std::vector<std::string>& argv, const Captures& captures)
{
    return WaitFor(Spawn(argv, captures));
}
#endif
} // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv)
{
    // Lives until the return, so the files are read before they are removed, and they go too when
    // Run throws.
    const Captures captures;
    ProgramRun run;
    run.status = Run(argv, captures);
    run.out = ReadWholeFile(captures.out);
    run.err = ReadWholeFile(captures.err);
#ifdef _WIN32
    for (std::string* text : {&run.out, &run.err})
        text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
#endif
    return run;
}

#ifndef _WIN32
// Complete only here, so the destructor, which destroys the unique_ptr to it, has to be defined
// below this point.
struct BackgroundProgram::Files
{
    Captures captures;
};

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv) : m_files(std::make_unique<Files>())
{
    m_pid = Spawn(argv, m_files->captures);
}

BackgroundProgram::~BackgroundProgram()
{
    // Interrupt has already waited for the child, whose id may since belong to another process.
    if (m_pid < 0)
        return;
    ::kill(m_pid, SIGKILL);
    WaitFor(m_pid);
}

std::string BackgroundProgram::Out() const
{
    return ReadWholeFile(m_files->captures.out);
}

std::string BackgroundProgram::Err() const
{
    return ReadWholeFile(m_files->captures.err);
}

ProgramRun BackgroundProgram::Interrupt()
{
    ProgramRun run;
    ::kill(m_pid, SIGINT);
    // Waiting comes before reading, so that the files hold everything the child wrote.
    run.status = WaitFor(m_pid);
    m_pid = -1;
    run.out = Out();
    run.err = Err();
    return run;
}
#endif

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Two line ends between "a" and "b" give "a", an empty line and "b". A line end that closes
    // the text adds no empty line, and empty text gives no lines.
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
