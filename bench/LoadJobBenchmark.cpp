// A level loaded as a game loads it, again and again: the previous level's
// assets freed, then the next loaded, 12 times in a row by each route, with
// the time and the process's minor page faults (getrusage) of every load.
// Each route's 12 loads run in a process of their own, started afresh for
// each round (the routes take turns, a fresh random order every round), so
// that what the allocator keeps is what a game's would: this process's own
// history (making the level, other routes' loads) raises glibc's thresholds
// and hides memory handed back to the system. Then LoadJob's hand-over (an
// asset's load ending to a TakeReady polled every 1 ms getting it) and its
// Cancel (the call, and the time until Done()).
#include "Contenders.hpp"
#include "FileData.hpp"
#include "LoadJob.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

using namespace assetloader;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr int LevelsInARow = 12;

long MinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double MicrosecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

struct Route
{
    std::string name; // what RunRoute knows it by: "LoadJob/1", "floor/8", ...
    // Of every level of every round: microseconds, and faults per asset.
    std::vector<std::vector<double>> microseconds = {}, faultsPerAsset = {};
};

bool LoadAssetLoop(const ThreadedLevelFixture& level)
{
    std::vector<Asset> assets;
    assets.reserve(level.names.size());
    for (const std::string& name : level.names)
        assets.push_back(LoadAsset(name));
    return std::all_of(assets.begin(), assets.end(), [](const Asset& asset) { return static_cast<bool>(asset); });
}

// A poller thread watches Finished() without pause and stamps each rise,
// the closest a caller comes to the end of a load; the main thread polls
// TakeReady every 1 ms, as a frame would, taking all that is ready.
std::vector<double> HandOverLatencies(const ThreadedLevelFixture& level, unsigned threads)
{
    std::vector<Clock::time_point> finishedAt(level.names.size()), takenAt;
    LoadJob job(level.names, threads);
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        std::size_t seen = 0;
        while (watching && seen < finishedAt.size())
        {
            const std::size_t now = job.Finished();
            const Clock::time_point stamp = Clock::now();
            for (; seen < now; ++seen)
                finishedAt[seen] = stamp;
        }
    });
    std::size_t taken = 0;
    for (Clock::time_point tick = Clock::now(); taken < level.names.size();)
    {
        tick += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(tick);
        for (; job.TakeReady(); ++taken)
            takenAt.push_back(Clock::now());
    }
    watching = false;
    watcher.join();
    // Handed over in the order they finished; a rise the poller saw after
    // the asset was taken counts as taken at once.
    std::vector<double> latencies;
    for (std::size_t i = 0; i < takenAt.size(); ++i)
        latencies.push_back(
            std::max(0.0, std::chrono::duration<double, std::micro>(takenAt[i] - finishedAt[i]).count()));
    return latencies;
}

struct CancelTimes
{
    double call = 0, toDone = 0;
};

CancelTimes CancelMidway(const ThreadedLevelFixture& level, unsigned threads)
{
    LoadJob job(level.names, threads);
    while (job.Finished() < level.names.size() / 3)
        std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    job.Cancel();
    CancelTimes times;
    times.call = MicrosecondsSince(start);
    while (!job.Done())
        std::this_thread::yield();
    times.toDone = MicrosecondsSince(start);
    return times;
}
// The level loaded 12 times in a row by one route, in this process, each
// load's microseconds and minor faults printed on a line of its own.
int RunRoute(const std::string& route, const std::string& archive)
{
    const ThreadedLevelFixture level = ReadLevel(archive);
    ArchivePath = level.archive.c_str();
    const std::size_t slash = route.find('/');
    const std::string how = route.substr(0, slash);
    const auto threads = static_cast<unsigned>(slash == std::string::npos ? 1 : std::stoul(route.substr(slash + 1)));
    if (how == "PhysicsFS")
        MountThreadedLevelInPhysFs(level);
    for (int n = 0; n < LevelsInARow; ++n)
    {
        const long faultsBefore = MinorFaults();
        const Clock::time_point start = Clock::now();
        bool loaded = false;
        if (how == "LoadJob")
            loaded = LoadLevelWithLoadJob(level, threads);
        else if (how == "LoadAssets")
            loaded = LoadLevelWithLoadAssets(level, threads);
        else if (how == "LoadAsset loop")
            loaded = LoadAssetLoop(level);
        else if (how == "PhysicsFS")
            loaded = LoadLevelWithPhysFs(level, threads);
        else if (how == "floor")
            loaded = LoadLevelFromMemory(level, threads);
        if (!loaded)
        {
            std::cerr << route << " failed\n";
            return 1;
        }
        std::printf("%f %ld\n", MicrosecondsSince(start), MinorFaults() - faultsBefore);
    }
    return 0;
}

// RunRoute in a fresh process: this program again, asked for one route.
bool RunRouteAlone(const std::string& self, Route& route, const std::string& archive, double assets)
{
    const std::string command = "'" + self + "' --route '" + route.name + "' '" + archive + "'";
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> child(::popen(command.c_str(), "r"), ::pclose);
    if (!child)
        return false;
    std::vector<double> times, faults;
    double microseconds = 0;
    long faulted = 0;
    while (std::fscanf(child.get(), "%lf %ld", &microseconds, &faulted) == 2)
    {
        times.push_back(microseconds);
        faults.push_back(static_cast<double>(faulted) / assets);
    }
    if (times.size() != LevelsInARow)
        return false;
    route.microseconds.push_back(times);
    route.faultsPerAsset.push_back(faults);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--route") == 0)
        return RunRoute(argv[2], argv[3]);
    if (argc != 2)
    {
        std::cerr << "usage: loadjob_benchmark RESULTS.json\n";
        return 2;
    }
    const ThreadedLevelFixture& level = ThreadedLevelFiles();
    UseThreadedLevel(level);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto assets = static_cast<double>(level.names.size());
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    const std::string onEveryCore = "/" + std::to_string(cores);
    std::vector<Route> routes = {{"LoadJob/1"},
                                 {"LoadAssets/1"},
                                 {"LoadAsset loop"},
                                 {"PhysicsFS/1"},
                                 {"floor/1"},
                                 {"LoadJob" + onEveryCore},
                                 {"LoadAssets" + onEveryCore},
                                 {"PhysicsFS" + onEveryCore},
                                 {"floor" + onEveryCore}};
    constexpr int Rounds = 5;
    std::mt19937 random(7);
    std::vector<std::size_t> order(routes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (int round = 0; round < Rounds; ++round)
    {
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t r : order)
            if (!RunRouteAlone(self, routes[r], level.archive, assets))
            {
                std::cerr << routes[r].name << " failed\n";
                return 1;
            }
    }

    std::ofstream out(argv[1]);
    out << "{\n  \"cores\": " << cores << ",\n";
    std::cout << "cores: " << cores << ", " << Rounds << " rounds of " << LevelsInARow << " levels in a row\n";
    std::cout << "route | median ms | slowest ÷ fastest, all 12 / after the first (worst round) | faults an asset, "
                 "first load (median) / after (worst)\n";
    const auto list = [](const std::vector<double>& values) {
        std::string text;
        for (const double value : values)
            text += (text.empty() ? "" : ", ") + std::to_string(value);
        return "[" + text + "]";
    };
    for (const Route& route : routes)
    {
        std::vector<double> all, firstFaults;
        double worstSpread = 0, worstLaterSpread = 0, worstLaterFaults = 0;
        std::string levelFaults;
        for (std::size_t round = 0; round < route.microseconds.size(); ++round)
        {
            const std::vector<double>& times = route.microseconds[round];
            all.insert(all.end(), times.begin(), times.end());
            const auto [fastest, slowest] = std::minmax_element(times.begin(), times.end());
            worstSpread = std::max(worstSpread, *slowest / *fastest);
            const auto [laterFastest, laterSlowest] = std::minmax_element(times.begin() + 1, times.end());
            worstLaterSpread = std::max(worstLaterSpread, *laterSlowest / *laterFastest);
            const std::vector<double>& faults = route.faultsPerAsset[round];
            firstFaults.push_back(faults.front());
            worstLaterFaults = std::max(worstLaterFaults, *std::max_element(faults.begin() + 1, faults.end()));
            levelFaults += (round ? ", " : "") + list(faults);
        }
        const double median = Percentile(all, 0.5);
        std::cout << route.name << " | " << median / 1000 << " | " << worstSpread << " / " << worstLaterSpread << " | "
                  << Percentile(firstFaults, 0.5) << " / " << worstLaterFaults << "\n";
        out << "  \"reload/" << route.name << "\": {\"median_us\": " << median
            << ", \"slowest_over_fastest\": " << worstSpread
            << ", \"slowest_over_fastest_after_first\": " << worstLaterSpread
            << ", \"first_faults_per_asset\": " << Percentile(firstFaults, 0.5)
            << ", \"later_faults_per_asset_max\": " << worstLaterFaults << ", \"faults_per_asset_by_round\": ["
            << levelFaults << "]},\n";
    }

    // Hand-over and cancel, on one thread and on every core.
    for (const unsigned threads : {1u, cores})
    {
        std::vector<double> latencies, calls, toDone;
        for (int round = 0; round < Rounds; ++round)
        {
            const std::vector<double> some = HandOverLatencies(level, threads);
            latencies.insert(latencies.end(), some.begin(), some.end());
            const CancelTimes cancel = CancelMidway(level, threads);
            calls.push_back(cancel.call);
            toDone.push_back(cancel.toDone);
        }
        std::cout << threads << " threads: TakeReady after a load ends, 90th percentile "
                  << Percentile(latencies, 0.9) / 1000 << " ms (median " << Percentile(latencies, 0.5) / 1000
                  << "); Cancel() " << Percentile(calls, 0.5) << " µs, to Done() median " << Percentile(toDone, 0.5)
                  << " µs, longest " << *std::max_element(toDone.begin(), toDone.end()) << " µs\n";
        out << "  \"handover/threads-" << threads << "\": {\"p90_us\": " << Percentile(latencies, 0.9)
            << ", \"median_us\": " << Percentile(latencies, 0.5) << "},\n";
        out << "  \"cancel/threads-" << threads << "\": {\"call_us\": " << Percentile(calls, 0.5)
            << ", \"to_done_median_us\": " << Percentile(toDone, 0.5)
            << ", \"to_done_max_us\": " << *std::max_element(toDone.begin(), toDone.end()) << "},\n";
    }

    // The longest single asset's load, for Cancel's target: alone, and with
    // a load on every core beside it.
    for (const unsigned threads : {1u, cores})
    {
        std::vector<double> longest(threads);
        std::vector<std::thread> loaders;
        for (unsigned t = 0; t < threads; ++t)
            loaders.emplace_back([&, t] {
                for (std::size_t i = t; i < level.names.size(); i += threads)
                {
                    const Clock::time_point start = Clock::now();
                    const Asset asset = LoadAsset(level.names[i]);
                    longest[t] = std::max(longest[t], MicrosecondsSince(start));
                }
            });
        for (std::thread& loader : loaders)
            loader.join();
        const double most = *std::max_element(longest.begin(), longest.end());
        std::cout << "longest single asset's load, " << threads << " at once: " << most << " µs\n";
        out << "  \"longest_single_load_us/threads-" << threads << "\": " << most << (threads == cores ? "\n" : ",\n");
    }
    out << "}\n";
    return 0;
}
