// Big assets packed in frames against the same packed as one stream, in
// deflate, Zstandard and xz, every archive written by asset-tool pack from
// mesh-like files (a vertex buffer of a smooth surface, then its indices, as
// bench/make_pack_folder.py's meshes): one LoadAsset of a 256 MiB and a
// 64 MiB entry on 1, 2, 4 and 8 cores (up to those present) beside the floor
// (the unframed stream, already in memory, decoded whole on one thread by its
// method's library into pages already written, CRC-32 checked) and PhysicsFS
// on the unframed deflated one; the archives' sizes; backward and random
// seeks in a 60 MiB entry of each method, beside one frame's decode; 300
// random seeks in a 20 MB framed xz entry; pack's time in frames against
// without.
//
// Each load runs in a process of its own started under `taskset -c 0-(N-1)`
// (the routes take turns, a fresh random order every round) and loads twice.
// The loader's pool sizes itself from std::thread::hardware_concurrency,
// which counts the machine's cores, not the affinity mask: under taskset the
// pool keeps a thread per core of the machine, sharing the N cores it may use.
//   frame_benchmark RESULTS.json [--fixtures DIR] [--rounds N]
// DIR keeps the packed archives between runs (made when missing); without it
// they are made in a temporary folder and removed.
#include "AssetStream.hpp"
#include "Contenders.hpp"
#include "FileData.hpp"
#include "SearchPath.hpp"

#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace assetloader;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace
{
constexpr int LoadsPerProcess = 2;
const char* const Methods[] = {"deflate", "zstd", "xz"};

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// make_pack_folder.py's mesh(): points on a bumpy sphere in order, with a
// little noise, as position, normal and texture coordinates in floats, then
// 32-bit indices; zeros pad it to `size`.
std::string MeshBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> bumps(2, 6);
    std::normal_distribution<double> noise(0, 0.002);
    const double a = bumps(random), b = bumps(random);
    const std::size_t count = size / (8 * 4 + 12);
    const auto side = static_cast<std::size_t>(std::sqrt(static_cast<double>(count))) + 1;
    const double pi = std::acos(-1.0);
    std::vector<float> values;
    values.reserve(count * 8);
    for (std::size_t i = 0; i < count; ++i)
    {
        const double u = static_cast<double>(i % side) / static_cast<double>(side) * 2 * pi;
        const double v = static_cast<double>(i / side) / static_cast<double>(side) * pi;
        const double r = 1 + 0.1 * std::sin(a * u) * std::sin(b * v) + noise(random);
        const auto x = static_cast<float>(r * std::cos(u) * std::sin(v));
        const auto y = static_cast<float>(r * std::sin(u) * std::sin(v));
        const auto z = static_cast<float>(r * std::cos(v));
        values.insert(values.end(), {x, y, z, x, y, z, static_cast<float>(u / (2 * pi)), static_cast<float>(v / pi)});
    }
    std::vector<std::uint32_t> indices;
    indices.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        for (std::uint32_t k = 0; k < 3; ++k)
            indices.push_back(static_cast<std::uint32_t>(i) + k);
    std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(std::uint32_t));
    bytes.resize(size, '\0');
    return bytes;
}

std::string Fixed(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// A file of `size` mesh bytes at FOLDER/src-TAG/Data/TAG.bin, packed from
// FOLDER/src-TAG in `method`, framed or not, into FOLDER/TAG-METHOD[-whole].zip
// (kept when there already). Returns the archive's path and pack's time.
struct Packed
{
    std::string archive, name;
    double packSeconds = 0;
};

std::string MethodOption(const std::string& method)
{
    return method == "deflate" ? "" : " --method '*=" + method + "'";
}

double Pack(const fs::path& source, const std::string& method, bool frames, const std::string& out)
{
    const std::string command = "cd " + Quoted(source.string()) + " && " + Quoted(ASSET_BENCH_TOOL) + " pack Data -o " +
                                Quoted(out) + MethodOption(method) + (frames ? "" : " --no-frames") + " >/dev/null";
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
    return MillisecondsSince(start) / 1000;
}

Packed PackMesh(const fs::path& folder, const std::string& tag, std::size_t size, const std::string& method,
                bool frames)
{
    const fs::path source = folder / ("src-" + tag);
    const fs::path file = source / "Data" / (tag + ".bin");
    if (!fs::exists(file))
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << MeshBytes(size, static_cast<unsigned>(size % 1000 + 1));
    }
    Packed packed{(folder / (tag + "-" + method + (frames ? "" : "-whole") + ".zip")).string(), "Data/" + tag + ".bin"};
    if (!fs::exists(packed.archive))
    {
        packed.packSeconds = Pack(source, method, frames, packed.archive);
        std::cout << "packed " << packed.archive << " in " << Fixed(packed.packSeconds, 2) << " s\n" << std::flush;
    }
    return packed;
}

// The one entry of an archive pack wrote, its packed bytes read raw: the
// sizes, CRC and method from minizip's view of the central header, the data
// after the local header at the archive's start (minizip opens no raw
// Zstandard or xz entry).
struct OnlyEntry
{
    std::string name;
    LevelEntry entry;
};

OnlyEntry ReadOnlyEntry(const std::string& archive)
{
    const std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(archive.c_str()), unzClose);
    unz_global_info64 global{};
    unz_file_info64 info{};
    char name[512];
    if (!zip || unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK || global.number_entry != 1 ||
        unzGoToFirstFile(zip.get()) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw std::runtime_error(archive + " should hold one entry");
    std::ifstream in(archive, std::ios::binary);
    unsigned char header[30];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const auto little = [&header](int at) { return static_cast<std::size_t>(header[at] | header[at + 1] << 8); };
    if (!in || header[0] != 'P' || header[1] != 'K' || header[2] != 3 || header[3] != 4 ||
        little(26) != std::strlen(name))
        throw std::runtime_error(archive + " should start with its entry");
    OnlyEntry only{name,
                   {static_cast<std::size_t>(info.uncompressed_size), static_cast<std::uint32_t>(info.crc),
                    static_cast<std::uint16_t>(info.compression_method),
                    std::string(static_cast<std::size_t>(info.compressed_size), '\0')}};
    in.seekg(static_cast<std::streamoff>(30 + little(26) + little(28)));
    in.read(only.entry.packed.data(), static_cast<std::streamsize>(only.entry.packed.size()));
    if (!in)
        throw std::runtime_error("cannot read " + archive);
    return only;
}

// The child: one route over an archive of one entry, LoadsPerProcess times,
// a line of milliseconds each.
int RunRoute(const std::string& route, const std::string& archive, const std::string& name)
{
    SetWorkingDirectorySearched(false);
    const OnlyEntry only = ReadOnlyEntry(archive);
    if (only.name != name)
    {
        std::cerr << archive << " should hold " << name << "\n";
        return 1;
    }
    const ThreadedLevelFixture level{archive, {name}, {only.entry}};
    ArchivePath = archive.c_str();
    if (route == "PhysicsFS")
        MountThreadedLevelInPhysFs(level);
    // The floor decodes into pages already written: the decode alone.
    std::unique_ptr<char[]> floorBuffer;
    if (route == "floor")
    {
        floorBuffer.reset(new char[only.entry.size]);
        std::memset(floorBuffer.get(), 1, only.entry.size);
    }
    for (int n = 0; n < LoadsPerProcess; ++n)
    {
        const Clock::time_point start = Clock::now();
        bool loaded = false;
        if (route == "LoadAsset")
            loaded = LoadAsset(name).size == level.entries.front().size;
        else if (route == "PhysicsFS")
            loaded = LoadLevelWithPhysFs(level, 1);
        else if (route == "floor")
            loaded = DecodeIntoFromMemory(only.entry, floorBuffer.get());
        if (!loaded)
        {
            std::cerr << route << " of " << archive << " failed\n";
            return 1;
        }
        std::printf("%f\n", MillisecondsSince(start));
    }
    return 0;
}

struct Load
{
    std::string entry;  // "256 MiB", "64 MiB"
    std::string method; // "deflate", ...
    std::string what;   // "framed", "unframed", "floor", "PhysicsFS"
    std::string route;
    Packed packed;
    unsigned cores = 1;
    std::vector<double> milliseconds = {};
};

bool RunAlone(const std::string& self, Load& load)
{
    const std::string command = "taskset -c 0-" + std::to_string(load.cores - 1) + " " + Quoted(self) + " --route " +
                                load.route + " " + Quoted(load.packed.archive) + " " + Quoted(load.packed.name);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> child(::popen(command.c_str(), "r"), ::pclose);
    if (!child)
        return false;
    int got = 0;
    for (double milliseconds = 0; std::fscanf(child.get(), "%lf", &milliseconds) == 1; ++got)
        load.milliseconds.push_back(milliseconds);
    return got == LoadsPerProcess;
}

// Seek + Read of 64 KiB, each timed, at `positions` of a stream opened afresh.
std::vector<double> TimedSeeks(const Packed& packed, const std::vector<std::int64_t>& positions, std::size_t bytes,
                               bool readToEndFirst)
{
    static std::vector<char> buffer(64 * KiB);
    ArchivePath = packed.archive.c_str();
    AssetStream stream(packed.name);
    if (!stream.IsOpen())
        throw std::runtime_error("cannot stream " + packed.name);
    if (readToEndFirst)
    {
        stream.Seek(stream.GetSize() - static_cast<std::int64_t>(bytes));
        stream.Read(buffer.data(), static_cast<std::int64_t>(bytes));
    }
    std::vector<double> times;
    for (const std::int64_t position : positions)
    {
        const Clock::time_point start = Clock::now();
        if (stream.Seek(position) != position ||
            stream.Read(buffer.data(), static_cast<std::int64_t>(bytes)) != static_cast<std::int64_t>(bytes))
            throw std::runtime_error("seek failed in " + packed.archive);
        times.push_back(MillisecondsSince(start));
    }
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--route") == 0)
        return RunRoute(argv[2], argv[3], argv[4]);
    std::string results, fixtures;
    int rounds = 3;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--fixtures" && i + 1 < argc)
            fixtures = argv[++i];
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (results.empty() && arg[0] != '-')
            results = arg;
        else
            results.clear(), argc = 0;
    }
    if (results.empty())
    {
        std::cerr << "usage: frame_benchmark RESULTS.json [--fixtures DIR] [--rounds N]\n";
        return 2;
    }
    const bool temporary = fixtures.empty();
    const fs::path folder =
        temporary ? fs::temp_directory_path() / ("frame-bench-" + std::to_string(::getpid())) : fs::path(fixtures);
    fs::create_directories(folder);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> coreCounts;
    for (const unsigned n : {1u, 2u, 4u, 8u})
        if (n <= cores)
            coreCounts.push_back(n);
    SetWorkingDirectorySearched(false);

    // The archives: each entry framed and not, in each method.
    struct Pair
    {
        std::string entry, method;
        std::size_t size;
        Packed framed, whole;
    };
    std::vector<Pair> pairs;
    const std::pair<const char*, std::size_t> entries[] = {
        {"256 MiB", 256 * MiB}, {"64 MiB", 64 * MiB}, {"60 MiB", 60 * MiB}};
    for (const auto& [entry, size] : entries)
        for (const std::string method : Methods)
        {
            const std::string tag = "mesh" + std::to_string(size / MiB);
            pairs.push_back({entry, method, size, PackMesh(folder, tag, size, method, true),
                             PackMesh(folder, tag, size, method, false)});
        }
    const Packed xz20 = PackMesh(folder, "mesh20MB", 20 * 1000 * 1000, "xz", true);
    // One frame's worth of the same bytes, which pack writes as one stream.
    std::map<std::string, LevelEntry> oneFrame;
    for (const std::string method : Methods)
    {
        const std::size_t frame = method == "deflate" ? MiB : 8 * MiB;
        const Packed packed = PackMesh(folder, "frame" + std::to_string(frame / MiB), frame, method, false);
        oneFrame[method] = ReadOnlyEntry(packed.archive).entry;
    }

    // Whole loads, each in a process of its own on N cores.
    std::vector<Load> loads;
    for (const Pair& pair : pairs)
    {
        if (pair.entry == "60 MiB")
            continue;
        for (const unsigned n : coreCounts)
            loads.push_back({pair.entry, pair.method, "framed", "LoadAsset", pair.framed, n});
        loads.push_back({pair.entry, pair.method, "unframed", "LoadAsset", pair.whole, 1});
        if (pair.entry == "64 MiB" && coreCounts.size() > 1)
            loads.push_back({pair.entry, pair.method, "unframed", "LoadAsset", pair.whole, coreCounts.back()});
        loads.push_back({pair.entry, pair.method, "floor", "floor", pair.whole, 1});
        if (pair.method == "deflate")
            loads.push_back({pair.entry, pair.method, "PhysicsFS", "PhysicsFS", pair.whole, 1});
    }
    // Seeks in the 60 MiB entries, in the same rounds: backward from the
    // end, 7.3 MiB at a time (read the last 64 KiB first); random positions;
    // one frame's decode from memory; 300 random 4 KiB reads of the 20 MB xz.
    struct Seeks
    {
        std::string method, what;
        const Packed* packed;
        std::vector<double> backward = {}, random = {};
    };
    std::vector<Seeks> seeks;
    for (const Pair& pair : pairs)
        if (pair.entry == "60 MiB")
        {
            seeks.push_back({pair.method, "framed", &pair.framed});
            seeks.push_back({pair.method, "unframed", &pair.whole});
        }
    std::map<std::string, std::vector<double>> frameDecode;
    std::vector<char> frameBuffer(8 * MiB, 1);
    std::vector<double> xz300;
    constexpr std::size_t SeekRead = 64 * KiB;
    const auto seekSize = static_cast<std::int64_t>(60 * MiB);
    std::vector<std::int64_t> backward;
    for (std::int64_t at = seekSize - static_cast<std::int64_t>(SeekRead) - 7654321; at >= 0; at -= 7654321)
        backward.push_back(at);

    std::mt19937 random(36);
    std::vector<std::size_t> order(loads.size() + seeks.size() + 2);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (int round = 0; round < rounds; ++round)
    {
        std::cout << "round " << round + 1 << " of " << rounds << "\n" << std::flush;
        std::shuffle(order.begin(), order.end(), random);
        std::vector<std::int64_t> scattered(10);
        for (std::int64_t& position : scattered)
            position = static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(seekSize - SeekRead));
        for (const std::size_t i : order)
        {
            if (i < loads.size())
            {
                if (!RunAlone(self, loads[i]))
                {
                    std::cerr << loads[i].route << " of " << loads[i].packed.archive << " failed\n";
                    return 1;
                }
                continue;
            }
            if (i < loads.size() + seeks.size())
            {
                Seeks& s = seeks[i - loads.size()];
                const std::vector<double> back = TimedSeeks(*s.packed, backward, SeekRead, true);
                const std::vector<double> any = TimedSeeks(*s.packed, scattered, SeekRead, false);
                s.backward.insert(s.backward.end(), back.begin(), back.end());
                s.random.insert(s.random.end(), any.begin(), any.end());
                continue;
            }
            if (i == loads.size() + seeks.size())
            {
                for (const std::string method : Methods)
                {
                    const Clock::time_point start = Clock::now();
                    if (!DecodeIntoFromMemory(oneFrame[method], frameBuffer.data()))
                        return 1;
                    frameDecode[method].push_back(MillisecondsSince(start));
                }
                continue;
            }
            std::vector<std::int64_t> three(300);
            for (std::int64_t& position : three)
                position = static_cast<std::int64_t>(random() % (20 * 1000 * 1000 - 4 * KiB));
            const Clock::time_point start = Clock::now();
            TimedSeeks(xz20, three, 4 * KiB, false);
            xz300.push_back(MillisecondsSince(start));
        }
    }

    // pack's time in frames and without, alternating, on the 20 MB file (xz
    // packs about 2 MB/s on one thread: larger files would take minutes).
    std::map<std::string, std::vector<double>> packFramed, packWhole;
    const int packRounds = std::min(rounds, 3);
    for (int round = 0; round < packRounds; ++round)
        for (const std::string method : Methods)
            for (const bool frames : {round % 2 == 0, round % 2 != 0})
            {
                const std::string out = (folder / "timed.zip").string();
                const double seconds = Pack(folder / "src-mesh20MB", method, frames, out);
                (frames ? packFramed : packWhole)[method].push_back(seconds);
                fs::remove(out);
            }

    std::ofstream json(results);
    json << "{\n  \"cores\": " << cores << ",\n  \"rounds\": " << rounds << ",\n";
    std::cout << "\ncores: " << cores << " (hardware_concurrency; the pool's size under every taskset), " << rounds
              << " rounds, " << LoadsPerProcess << " loads a process\n";
    std::cout << "\nentry | method | route | cores | median ms | ÷ floor\n";
    for (const Load& load : loads)
    {
        const auto floor = std::find_if(loads.begin(), loads.end(), [&load](const Load& other) {
            return other.entry == load.entry && other.method == load.method && other.what == "floor";
        });
        const double median = Median(load.milliseconds);
        std::cout << load.entry << " | " << load.method << " | " << load.what << " | " << load.cores << " | "
                  << Fixed(median, 1) << " | " << Fixed(median / Median(floor->milliseconds), 3) << "\n";
        json << "  \"load/" << load.entry << "/" << load.method << "/" << load.what << "/cores-" << load.cores
             << "\": {\"median_ms\": " << median << ", \"over_floor\": " << median / Median(floor->milliseconds)
             << "},\n";
    }
    std::cout << "\nentry | method | framed bytes | unframed bytes | framed ÷ unframed\n";
    for (const Pair& pair : pairs)
    {
        const auto framed = fs::file_size(pair.framed.archive), whole = fs::file_size(pair.whole.archive);
        const double ratio = static_cast<double>(framed) / static_cast<double>(whole);
        std::cout << pair.entry << " | " << pair.method << " | " << framed << " | " << whole << " | " << Fixed(ratio, 4)
                  << "\n";
        json << "  \"size/" << pair.entry << "/" << pair.method << "\": {\"framed\": " << framed
             << ", \"unframed\": " << whole << ", \"ratio\": " << ratio << "},\n";
    }
    std::cout << "\n60 MiB entry | method | backward seek + 64 KiB, median ms (slowest) | random seek + 64 KiB, "
                 "median ms (slowest) | one frame's decode ms | backward ÷ frame\n";
    for (const Seeks& s : seeks)
    {
        const double frame = Median(frameDecode[s.method]);
        const double back = Median(s.backward);
        std::cout << s.what << " | " << s.method << " | " << Fixed(back, 2) << " ("
                  << Fixed(*std::max_element(s.backward.begin(), s.backward.end()), 2) << ") | "
                  << Fixed(Median(s.random), 2) << " (" << Fixed(*std::max_element(s.random.begin(), s.random.end()), 2)
                  << ") | " << Fixed(frame, 2) << " | " << Fixed(back / frame, 2) << "\n";
        json << "  \"seek/" << s.method << "/" << s.what << "\": {\"backward_median_ms\": " << back
             << ", \"backward_max_ms\": " << *std::max_element(s.backward.begin(), s.backward.end())
             << ", \"random_median_ms\": " << Median(s.random)
             << ", \"random_max_ms\": " << *std::max_element(s.random.begin(), s.random.end())
             << ", \"frame_decode_ms\": " << frame << "},\n";
    }
    std::cout << "\n300 random seeks + 4 KiB reads, 20 MB framed xz entry: median " << Fixed(Median(xz300), 1)
              << " ms (slowest " << Fixed(*std::max_element(xz300.begin(), xz300.end()), 1) << ")\n";
    json << "  \"seek/xz-20MB/300-random_ms\": " << Median(xz300) << ",\n";
    std::cout << "\npack of the 20 MB file | framed s | unframed s | framed ÷ unframed\n";
    for (const std::string method : Methods)
    {
        const double framed = Median(packFramed[method]), whole = Median(packWhole[method]);
        std::cout << method << " | " << Fixed(framed, 2) << " | " << Fixed(whole, 2) << " | "
                  << Fixed(framed / whole, 2) << "\n";
        json << "  \"pack/20MB/" << method << "\": {\"framed_s\": " << framed << ", \"unframed_s\": " << whole
             << ", \"ratio\": " << framed / whole << "}" << (method == std::string(Methods[2]) ? "\n" : ",\n");
    }
    json << "}\n";
    if (temporary)
        fs::remove_all(folder);
    return 0;
}
