#pragma once

#include <memory>
#include <string>
#include <vector>

// What a program printed and how it ended.
struct ProgramRun
{
    int status = -1; // the exit status; 128 + the signal when one ended it
    std::string out;
    std::string err;
};

// Runs `argv` (the program's path first) in the working directory, waits for
// it and returns what it printed. On Windows line ends come back as '\n', and a path that starts with '/' is
// taken for one seen through Wine's Z: drive, as CMake gives paths there.
ProgramRun RunProgram(const std::vector<std::string>& argv);

#ifndef _WIN32
// A program left running while the test acts on what it watches: what it has
// printed so far can be read at any time, and Interrupt ends it as Ctrl-C
// does. POSIX only: Windows has no SIGINT to send one process.
class BackgroundProgram
{
public:
    // Starts `argv` (the program's path first) in the working directory.
    explicit BackgroundProgram(const std::vector<std::string>& argv);
    // Kills the program if it still runs.
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // What it has written to standard output and error so far.
    std::string Out() const;
    std::string Err() const;
    // Sends SIGINT, waits for the program to end and returns all it printed.
    ProgramRun Interrupt();

private:
    struct Files;
    std::unique_ptr<Files> m_files;
    int m_pid = -1;
};
#endif

// What a program printed, a line at a time, without the line ends.
std::vector<std::string> Lines(const std::string& text);
