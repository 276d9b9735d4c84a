// AssetWatcher against its targets: Changed() with 10, 1,000 and 10,000
// watched names, nothing changed and one file rewritten just before, in
// System (inotify) and Stamps (fallback) modes, each beside FindAsset of the
// rewritten name under the same search path; interleaved as Interleaved.cpp
// does (contenders in a fresh random order every round, the game's own
// allocations between calls). Then the time from a write's end to the return
// of the Changed() that gives it, with Changed() called every millisecond as
// a game's frame loop would, in both modes, 1,000 names. Writes the medians
// (and the latency's percentiles) as JSON to the file named and prints
// bench/README.md's table. Linux: the System mode measured is inotify's.
//   watcher_benchmark RESULTS.json
#include "AssetWatcher.hpp"
#include "Churn.hpp"
#include "SearchPath.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace assetloader;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr int NamesAFolder = 100;
constexpr int LatencySamples = 201;

// `bytes` written over the file's content in one write(), or added at its end
// with `append`. Returns false when the write failed.
bool WriteBytes(const std::string& path, const std::string& bytes, bool append = false)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
}

// A mod folder of `count` files, a hundred a folder, mounted at its own
// prefix so that no other tree's writes reach its watcher; and the watcher on
// every name it serves.
struct Tree
{
    std::string folder;
    std::vector<std::string> names; // as looked up
    std::vector<std::string> files; // on disk
    std::unique_ptr<AssetWatcher> watcher;
    std::size_t next = 0; // the file the next rewrite takes
    bool longer = false;

    Tree(int count, bool stamps)
    {
        const std::string tag = std::to_string(count) + (stamps ? "-stamps" : "-system");
        folder = "mods-" + tag;
        const std::string prefix = "w" + tag + "/";
        for (int i = 0; i < count; ++i)
        {
            char level[32];
            std::snprintf(level, sizeof level, "Data/d%03d/f%05d.png", i / NamesAFolder, i);
            fs::create_directories(fs::path(folder + "/" + level).parent_path());
            files.push_back(folder + "/" + level);
            names.push_back(prefix + level);
            WriteBytes(files.back(), std::string(100, 'x'));
        }
        if (!Mount(folder, prefix))
            throw std::runtime_error("cannot mount " + folder);
        watcher = std::make_unique<AssetWatcher>(names);
        if (stamps)
            watcher->UseStamps();
    }

    // Rewrites the next file, another size than before, so that both modes
    // see it.
    const std::string& Rewrite()
    {
        next = (next + 1) % files.size();
        longer = !longer;
        if (!WriteBytes(files[next], std::string(longer ? 101 : 100, 'y')))
            throw std::runtime_error("cannot write " + files[next]);
        return names[next];
    }
};

struct Contender
{
    Contender(
        std::string what, std::function<bool()> timed, std::function<void()> untimed = [] {})
        : name(std::move(what)), call(std::move(timed)), before(std::move(untimed))
    {
    }
    std::string name;
    std::function<bool()> call;
    std::function<void()> before; // untimed, right before the call
    std::vector<double> microseconds;
};

struct Case
{
    std::string name;
    int rounds;
    std::vector<Contender> contenders;
};

double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

// One write, at a random point of the frame loop, on another thread; the
// loop calls Changed() every millisecond until it gives the name. Returns
// the milliseconds from the write's end to that call's return, or a negative
// number when no call gave it within a second.
double WriteToChanged(Tree& tree, std::mt19937& random)
{
    tree.next = (tree.next + 1) % tree.files.size();
    const std::string& file = tree.files[tree.next];
    const std::string& name = tree.names[tree.next];
    const auto delay = std::chrono::microseconds(random() % 3000);
    std::atomic<Clock::rep> writeEnd{0};
    std::thread writer([&] {
        std::this_thread::sleep_for(delay);
        WriteBytes(file, "z", true);
        writeEnd = Clock::now().time_since_epoch().count();
    });
    const auto start = Clock::now();
    auto tick = start;
    double latency = -1;
    while (Clock::now() - start < std::chrono::seconds(1))
    {
        const std::vector<std::string> changed = tree.watcher->Changed();
        const auto returned = Clock::now();
        if (std::find(changed.begin(), changed.end(), name) != changed.end())
        {
            writer.join();
            const Clock::time_point end{Clock::duration{writeEnd.load()}};
            // Given while the writer had yet to read the clock: at once.
            latency = std::max(0.0, std::chrono::duration<double, std::milli>(returned - end).count());
            break;
        }
        tick += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(tick);
    }
    if (writer.joinable())
        writer.join();
    return latency;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: watcher_benchmark RESULTS.json\n";
        return 2;
    }
    const fs::path results = fs::absolute(argv[1]);
    const fs::path folder = fs::temp_directory_path() / ("asset-watch-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);

    std::map<std::string, std::unique_ptr<Tree>> trees;
    std::vector<Case> cases;
    for (const int count : {10, 1000, 10000})
        for (const bool stamps : {false, true})
        {
            const std::string mode = stamps ? "fallback" : "inotify";
            auto& tree = trees[std::to_string(count) + mode];
            tree = std::make_unique<Tree>(count, stamps);
            if (tree->watcher->Mode() != (stamps ? WatchMode::Stamps : WatchMode::System))
            {
                std::cerr << count << " names: the watcher is not in " << mode << " mode\n";
                return 1;
            }
            Tree* t = tree.get();
            auto rewritten = std::make_shared<std::string>();
            cases.push_back({"changed/" + std::to_string(count) + "/" + mode,
                             stamps && count == 10000 ? 21 : 41,
                             {{"nothing changed", [t] { return t->watcher->Changed().empty(); }},
                              {"one file rewritten",
                               [t, rewritten] {
                                   const std::vector<std::string> changed = t->watcher->Changed();
                                   return changed.size() == 1 && changed[0] == *rewritten;
                               },
                               [t, rewritten] { *rewritten = t->Rewrite(); }},
                              {"FindAsset", [t] { return FindAsset(t->names[t->next]).has_value(); }}}});
        }

    std::mt19937 random(2026);
    Churn churn;
    for (int round = 0; round < 41; ++round)
        for (Case& c : cases)
        {
            if (round >= c.rounds)
                continue;
            std::vector<Contender*> order;
            for (Contender& contender : c.contenders)
                order.push_back(&contender);
            std::shuffle(order.begin(), order.end(), random);
            for (Contender* contender : order)
            {
                churn.Step(random);
                contender->before();
                const auto start = Clock::now();
                const bool ok = contender->call();
                const auto end = Clock::now();
                if (!ok)
                {
                    std::cerr << c.name << ": " << contender->name << " gave the wrong names\n";
                    return 1;
                }
                contender->microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            }
        }

    // The two modes in alternation, a sample each at a time.
    std::map<std::string, std::vector<double>> latencies;
    for (int sample = 0; sample < LatencySamples; ++sample)
        for (const std::string mode : {"inotify", "fallback"})
        {
            churn.Step(random);
            const double latency = WriteToChanged(*trees["1000" + mode], random);
            if (latency < 0)
            {
                std::cerr << "latency/" << mode << ": no Changed() gave the write within a second\n";
                return 1;
            }
            latencies[mode].push_back(latency);
        }

    std::ofstream json(results);
    json << "{\n";
    std::printf("| case | Changed() | FindAsset of the name | target |\n|---|---|---|---|\n");
    for (const Case& c : cases)
    {
        const double nothing = Median(c.contenders[0].microseconds);
        const double one = Median(c.contenders[1].microseconds);
        const double find = Median(c.contenders[2].microseconds);
        json << "  \"" << c.name << "\": {\"nothing changed\": " << nothing << ", \"one file rewritten\": " << one
             << ", \"FindAsset\": " << find << "},\n";
        std::printf("| %s, nothing changed | %.2f µs | %.2f µs | |\n", c.name.c_str(), nothing, find);
        std::printf("| %s, one file rewritten | %.2f µs | %.2f µs | 2 × FindAsset + 20 µs = %.2f µs |\n",
                    c.name.c_str(), one, find, 2 * find + 20);
    }
    for (auto& [mode, values] : latencies)
    {
        json << "  \"latency/1000/" << mode << "\": {\"p50 ms\": " << Percentile(values, 0.5)
             << ", \"p90 ms\": " << Percentile(values, 0.9) << ", \"max ms\": " << Percentile(values, 1.0) << "}"
             << (mode == "inotify" ? "\n" : ",\n");
        std::printf("| a write's end to the Changed() that gives it, 1,000 names, %s | p50 %.2f ms, p90 %.2f ms, "
                    "max %.2f ms | | ≤ 5 ms at p90 |\n",
                    mode.c_str(), Percentile(values, 0.5), Percentile(values, 0.9), Percentile(values, 1.0));
    }
    json << "}\n";

    trees.clear();
    fs::current_path(fs::temp_directory_path());
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return json ? 0 : 1;
}
