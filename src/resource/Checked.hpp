#pragma once

#include "include/LookupReport.hpp"

#include <cstdint>
#include <optional>
#include <utility>

// Which check refused, and the detail that goes with it (a method number).
struct Refused
{
    Refusal refusal = Refusal::None;
    std::uint32_t detail = 0;
};

// A value, or the check that refused it: every step of a lookup says which of
// its checks failed, so that one path serves both OpenFile and the reports.
template <class T> class Checked
{
public:
    Checked(T value) : m_value(std::move(value)) {}
    Checked(Refused refused) : m_refused(refused) {}
    Checked(Refusal refusal) : m_refused{refusal, 0} {}

    explicit operator bool() const { return m_value.has_value(); }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    Refused Why() const { return m_refused; }

private:
    std::optional<T> m_value;
    Refused m_refused;
};
