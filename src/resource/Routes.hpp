#pragma once

#include <cstddef>
#include <string>

// The two places OpenFile looks. Same contract as OpenFile, but without the
// lock and without the message.
char* ReadFromDisk(const std::string& name, std::size_t& size);
char* ReadFromArchive(const std::string& name, std::size_t& size);
