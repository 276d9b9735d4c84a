#pragma once

#include "Refusal.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace assetloader::detail
{
// Which check refused, and the detail that goes with it (a method number).
// Refusal::None: no check refused.
struct Reason
{
    Refusal refusal = Refusal::None;
    std::uint32_t detail = 0;

    bool Refuses() const { return refusal != Refusal::None; }
};

// A value, or the check that refused it: every step of a lookup says which of
// its checks failed, so that one path serves both OpenFile and the reports.
template <class T> class Checked
{
public:
    Checked(T value) : m_value(std::move(value)) {}
    Checked(Reason reason) : m_reason(reason) {}
    Checked(Refusal refusal) : m_reason{refusal, 0} {}

    explicit operator bool() const { return m_value.has_value(); }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    Reason Why() const { return m_reason; }

private:
    std::optional<T> m_value;
    Reason m_reason;
};
} // namespace assetloader::detail
