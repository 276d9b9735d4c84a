#pragma once

// What the interleaved benchmarks share: the game's own allocations between
// calls, and the median of a case's timings.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

// One to three blocks of 64 KiB to 1 MiB a step, written to, the last eight
// kept alive.
class Churn
{
public:
    void Step(std::mt19937& random)
    {
        const auto blocks = 1 + random() % 3;
        for (unsigned i = 0; i < blocks; ++i)
        {
            const std::size_t size = 64 * 1024 + random() % (960 * 1024);
            std::unique_ptr<char[]> block(new char[size]);
            std::memset(block.get(), static_cast<int>(random()), size);
            m_live.push_back(std::move(block));
            if (m_live.size() > 8)
                m_live.pop_front();
        }
    }

private:
    std::deque<std::unique_ptr<char[]>> m_live;
};

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
