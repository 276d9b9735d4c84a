/*
 * Keeps the array OpenFile allocates until the next Load, a Release or destruction frees it with
 * delete[].
 */
#include "FileData.hpp"

FileData::FileData(const std::string& name)
{
    Load(name);
}

FileData::~FileData()
{
    Release();
}

void FileData::Load(const std::string& name)
{
    Release();
    std::size_t size = 0;
    m_data = OpenFile(name, size);
    if (m_data)
        m_size = size;
}

void FileData::Release()
{
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
}
