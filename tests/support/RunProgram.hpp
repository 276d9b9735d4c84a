#pragma once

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

// What a program printed, a line at a time, without the line ends.
std::vector<std::string> Lines(const std::string& text);
