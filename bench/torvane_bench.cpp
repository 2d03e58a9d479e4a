// Benchmark of the serial registry on generated work folders of 100 thousand, 1
// million and 10 million serials. Every figure is a median over repeated runs on
// a warm page cache, printed beside a reference measured in the same run on the
// same tree, as a ratio. Single-thread work is timed by the CPU time of the
// measuring thread (of the child for external tools); the start-up's build, which
// uses more threads, by wall time (and the whole process's CPU time beside it).
// Prints a Markdown table on stdout, progress on stderr.
// Linux only: it forks, reads /proc and relies on the POSIX walk.
//
//   torvane_bench [--dir FOLDER] [--sizes 100k,1M,10M] [--tree DIR]... [--reps N]
//                 [--search-only] [--submit-only] [--startup-only] [--share]
//                 [--share-delay MS] [--share-reps N] [--lines N]
//                 [--archive-only]
//
// A size with "-small" (10M-small) is a tree of as many serials in small
// shipments: some 3.5 times as many files.
//
// --tree DIR measures an existing work folder as well (alone, unless --sizes is
// given too): the samples the measures need (a serial held by one file) are then
// picked from its files. The work folder given is only read: the measures that
// write (the desks' lock file and journal, the scans) run on a copy made of hard
// links under --dir.
//
// --share adds the start-up measured on a simulated file server: the copy of each
// tree served through torvane_share_fs (beside this program; FUSE, /dev/fuse
// needed) with a delay of --share-delay milliseconds a call (0.3), mounted for the
// measure and unmounted after it. Wall time there, since the round trips are
// waits. There a first start (no saved index) is measured against the floor walk
// through the same mount, and a start with the saved index of the one before it,
// after 1% of the files changed, against the first start; --share-reps of each
// (5 at 10M, 3 below, by default).
//
// --lines N (30M, say) measures only a work folder of N shipment lines (a
// quarter of the shipments with two products): a start in a fresh process
// indexes every serial, drops none and accepts a new serial, and its peak
// memory is said.
//
// --archive-only measures only the product lookup on a 256 MB archive (made
// under --dir once), against a plain scan of the same bytes; a full run has
// these rows too.
//
// --startup-only measures only the rows of the start-up (in this process, in a
// cold process, to the launcher), the memory rows and, with --share, the share's.
//
// The cold-process rows run a fresh child (this program again, --cold-child) for
// each measure and time it from before the fork to the end of its build: the
// program's real start, with a new process's fresh memory. Beside the cold floor,
// a child walks the floor while another thread makes ready a new table's pages:
// the least a build on two cores can take on the machine of the run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "refdata/product_archive.h"
#include "desks/desk.h"
#include "floor_walk.h"
#include "serials/reserved_memory.h"
#include "serials/serial_index.h"
#include "serials/serial_search.h"
#include "settings/settings_store.h"
#include "shipment/open_shipment.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "workfolder/work_folder.h"
#include "tree_generator.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    fs::path dir = "/tmp/torvane-bench";
    std::vector<std::string> sizes = {"100k", "1M", "10M"};
    int reps = 0;  // 0: by size
    bool searchOnly = false;  // --search-only: the rows of the search of where a serial went
    std::vector<fs::path> trees;  // --tree: existing work folders
    bool share = false;           // --share: start-up on the simulated file server
    bool submitOnly = false;      // --submit-only: the rows of Enter to saved file
    bool archiveOnly = false;     // --archive-only: the rows of the product lookup
    bool startupOnly = false;     // --startup-only: the start-up rows, memory and share
    std::string shareDelayMs = "0.3";
    int shareReps = 0;  // 0: by size
    std::size_t lines = 0;   // --lines N: a work folder of N lines starts and takes a new serial
};

// "10M-small": ten million serials in small shipments (some 112,000 files).
constexpr std::string_view kSmallSuffix = "-small";

bool SmallShipments(const std::string& size) {
    return size.size() > kSmallSuffix.size() &&
           std::string_view(size).substr(size.size() - kSmallSuffix.size()) == kSmallSuffix;
}

std::size_t SerialsFor(const std::string& size) {
    const std::string base =
        SmallShipments(size) ? size.substr(0, size.size() - kSmallSuffix.size()) : size;
    if (base == "100k")
        return 100'000;
    if (base == "1M")
        return 1'000'000;
    if (base == "10M")
        return 10'000'000;
    throw std::runtime_error("unknown size " + size + " (100k, 1M, 10M, each also as -small)");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// CPU time (user and system) of the calling thread, in seconds. The machine is
// shared, so wall time would count the waits for a core as well; with a warm
// page cache and one thread, the two agree on an idle machine.
double CpuNow() {
    timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F>
double Time(F&& f) {
    const double start = CpuNow();
    f();
    return CpuNow() - start;
}

// The system's monotonic clock, in seconds: the same in every process, so a
// child's moment can be set against its parent's.
double MonotonicNow() {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time (user and system) of every thread of this process, in seconds.
double ProcessCpuNow() {
    timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall time of f, and the CPU time of the whole process meanwhile: for work that
// runs on more threads than the caller's, whose thread CPU time would miss the
// others. Wall time counts the waits for a core on this shared machine too.
struct WallCpu {
    double wall = 0;
    double cpu = 0;
};

template <class F>
WallCpu TimeWall(F&& f) {
    const double cpu = ProcessCpuNow();
    const double start = MonotonicNow();
    f();
    return {MonotonicNow() - start, ProcessCpuNow() - cpu};
}

struct RunResult {
    int status = -1;
    double cpu = 0;  // user + system seconds of the child
};

// Runs a command with stdout and stderr thrown away, in the C locale.
RunResult Run(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setenv("LC_ALL", "C", 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
    };
    r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return r;
}

// Runs this program again with args and returns what it printed; forked, when
// given, gets the moment just before the fork, and status how the child ended.
std::string RunSelf(const std::vector<std::string>& args, double* forked = nullptr,
                    int* status = nullptr) {
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe");
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (forked)
        *forked = MonotonicNow();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(out[0]);
    int ended = 0;
    ::waitpid(pid, &ended, 0);
    if (status)
        *status = ended;
    return text;
}

void Check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error("sanity check failed: " + what);
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    }
    return -1;
}

// Child mode: build the index of one folder in a fresh process and report the
// peak and current resident memory, in kB.
int RssChild(const fs::path& folder) {
    torvane::SerialIndex index;
    const double start = MonotonicNow();
    const auto report = torvane::BuildSerialIndex(index, torvane::WorkFolder(folder));
    const double built = MonotonicNow() - start;
    const long hwm = StatusKb("VmHWM:"), rss = StatusKb("VmRSS:");
    // A serial no file holds is accepted once the build is done.
    const bool accepted = torvane::CheckSerial(index, AbsentSerial(7), torvane::WorkFolder(folder))
                              .result == torvane::CheckResult::Accepted;
    std::printf("%ld %ld %zu %zu %d %.3f\n", hwm, rss, report.indexed, report.dropped,
                accepted ? 1 : 0, built);
    return 0;
}

// Whether two indexes hold the same entries in the same order, each from the
// same file (named relative to its work folder). The first difference is said.
bool SameIndex(const torvane::SerialIndex& a, const fs::path& rootA,
               const torvane::SerialIndex& b, const fs::path& rootB, std::string* why) {
    for (const auto table : {torvane::IndexTable::FirstColumn, torvane::IndexTable::SecondColumn,
                             torvane::IndexTable::Warehouse}) {
        const int t = static_cast<int>(table);
        if (a.Count(table) != b.Count(table)) {
            *why = "table " + std::to_string(t) + ": " + std::to_string(a.Count(table)) +
                   " entries against " + std::to_string(b.Count(table));
            return false;
        }
        fs::path lastA, lastB;
        bool lastSame = true;
        for (std::size_t i = 0; i < a.Count(table); ++i) {
            if (a.Entry(table, i) != b.Entry(table, i)) {
                *why = "table " + std::to_string(t) + " entry " + std::to_string(i) + ": " +
                       std::string(a.Entry(table, i)) + " against " +
                       std::string(b.Entry(table, i));
                return false;
            }
            if (table == torvane::IndexTable::Warehouse)
                continue;
            const fs::path fa = a.FileOf(table, i), fb = b.FileOf(table, i);
            if (fa != lastA || fb != lastB) {
                lastA = fa;
                lastB = fb;
                lastSame = fa.lexically_relative(rootA) == fb.lexically_relative(rootB);
            }
            if (!lastSame) {
                *why = "table " + std::to_string(t) + " entry " + std::to_string(i) + ": from " +
                       fa.string() + " against " + fb.string();
                return false;
            }
        }
    }
    return true;
}

// Child mode for the cold-process rows: one start in this fresh process, then the
// moment it ended on the monotonic clock (the parent took its own before the
// fork). mode is "floor" (the floor walk), "bound" (the floor walk while another
// thread makes ready the pages of a new table of extra bytes, as the build's page
// toucher does: what a build on two cores cannot go below here, with nothing
// parsed or written), "build" (a new index built) or "saved" (the same with the
// saved index in extra; then, untimed, a plain build of the same folder compared
// with it entry for entry). Prints: end, the process's CPU time then (its
// threads', the exec and loading included), files, entries indexed, dropped, peak
// and current resident kB (at the end of the timed part), whether the saved index
// was used, files taken from it, whether the index equals the plain build (1 when
// not compared).
int ColdChild(const std::string& mode, const fs::path& folder, const std::string& extra) {
    if (mode == "floor" || mode == "bound") {
        std::thread toucher;
        std::unique_ptr<torvane::ReservedMemory> table;
        if (mode == "bound") {
            const std::size_t bytes = std::stoull(extra);
            table = std::make_unique<torvane::ReservedMemory>(bytes);
            toucher = std::thread([&table, bytes] {
                // Where the system cannot populate pages, they are written to.
                constexpr std::size_t kStep = std::size_t{1} << 20;
                bool populate = true;
                for (std::size_t at = 0; at < bytes; at += kStep) {
                    const std::size_t n = std::min(kStep, bytes - at);
                    populate = populate && table->Populate(at, n);
                    if (!populate) {
                        for (std::size_t page = at; page < at + n; page += 4096)
                            table->Data()[page] = 1;
                    }
                }
            });
        }
        const FloorResult floor = FloorWalk(folder);
        if (toucher.joinable())
            toucher.join();
        const double end = MonotonicNow(), cpu = ProcessCpuNow();
        std::printf("%.9f %.9f %zu 0 0 %ld %ld 0 0 1\n", end, cpu, floor.files,
                    StatusKb("VmHWM:"), StatusKb("VmRSS:"));
        return 0;
    }
    const torvane::WorkFolder work(folder);
    torvane::SerialIndex index;
    torvane::BuildOptions options;
    if (mode == "saved")
        options.savedIndex = extra;
    const auto report = torvane::BuildSerialIndex(index, work, options);
    const double end = MonotonicNow(), cpu = ProcessCpuNow();
    const long hwm = StatusKb("VmHWM:"), rss = StatusKb("VmRSS:");
    int equal = 1;
    std::string why;
    if (mode == "saved") {
        torvane::SerialIndex plain;
        torvane::BuildSerialIndex(plain, work);
        equal = SameIndex(index, folder, plain, folder, &why) ? 1 : 0;
    }
    std::printf("%.9f %.9f %zu %zu %zu %ld %ld %d %zu %d\n", end, cpu, report.files, report.indexed,
                report.dropped, hwm, rss, report.savedIndexUsed ? 1 : 0, report.fromSaved, equal);
    if (!equal)
        std::fprintf(stderr, "torvane_bench: the index built with the saved index differs: %s\n",
                     why.c_str());
    return 0;
}

struct ChildStart {
    double wall = 0;  // from before the fork to the end the child printed
    double cpu = 0;   // user + system seconds of the child to the same end, every thread
    std::size_t files = 0, indexed = 0, dropped = 0;
    double hwmMb = 0, rssMb = 0;
    bool savedIndexUsed = false;
    std::size_t fromSaved = 0;
    bool equal = true;
};

// Runs this program again as a cold child (ColdChild) and reads what it printed.
ChildStart RunColdChild(const std::string& mode, const fs::path& folder,
                        const std::string& extra = {}) {
    double start = 0;
    int status = 0;
    const std::string text =
        RunSelf({"--cold-child", mode, folder.string(), extra}, &start, &status);
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the cold child (" + mode + ") ended well");
    std::istringstream in(text);
    double end = 0;
    long hwm = 0, rss = 0;
    int used = 0, equal = 0;
    ChildStart r;
    in >> end >> r.cpu >> r.files >> r.indexed >> r.dropped >> hwm >> rss >> used >> r.fromSaved >> equal;
    Check(static_cast<bool>(in), "the cold child's report");
    r.wall = end - start;
    r.hwmMb = hwm / 1024.0;
    r.rssMb = rss / 1024.0;
    r.savedIndexUsed = used != 0;
    r.equal = equal != 0;
    return r;
}

struct Row {
    std::string what;
    std::string tree;
    double ours = 0;       // seconds, or MB for memory rows
    double reference = 0;  // same unit; 0: no reference
    std::string referenceName;
    std::string target;
    double limit = 0;  // ratio limit (ours / reference <= limit), or absolute for memory
    bool memory = false;
    // Set when the measure did not do what it measures (a saved index not used);
    // the row is then not met, whatever its figure.
    std::string error = {};
};

std::vector<Row> rows;

std::string Ms(double seconds) {
    char s[32];
    std::snprintf(s, sizeof s, seconds < 0.01 ? "%.3f ms" : "%.1f ms", seconds * 1000);
    return s;
}

void Print() {
    std::cout << "| Measure | Tree | Ours | Reference | Ratio | Target | Met |\n"
              << "|---|---|---:|---|---:|---|---|\n";
    for (const Row& r : rows) {
        std::cout << "| " << r.what << " | " << r.tree << " | ";
        if (r.memory) {
            char s[64];
            std::snprintf(s, sizeof s, "%.1f MB", r.ours);
            std::cout << s << " | " << r.referenceName << " | | " << r.target << " | "
                      << (!r.error.empty()    ? "no: " + r.error
                          : r.limit == 0      ? ""
                          : r.ours <= r.limit ? "yes"
                                              : "no")
                      << " |\n";
            continue;
        }
        if (r.ours < 0) {  // no figure: the result was wrong
            std::cout << "n/a | " << r.referenceName << " " << Ms(r.reference) << " | | "
                      << r.target << " | no: " << r.error << " |\n";
            continue;
        }
        const double ratio = r.ours / r.reference;
        char rs[32];
        std::snprintf(rs, sizeof rs, "%.2f", ratio);
        std::cout << Ms(r.ours) << " | " << r.referenceName << " " << Ms(r.reference) << " | " << rs
                  << " | " << r.target << " | "
                  << (!r.error.empty()   ? "no: " + r.error
                      : r.limit == 0     ? ""
                      : ratio <= r.limit ? "yes"
                                         : "no")
                  << " |\n";
    }
    std::cout.flush();
}

void Progress(const std::string& text) {
    std::cerr << text << std::endl;
}

// What a build of the tree indexes: the generator's count, or what the first
// build of a tree given with --tree found.
std::size_t Indexed(const BenchTree& tree) {
    return tree.external ? tree.serials : tree.serials + kWarehouseSerials;
}

// The bytes of a new table that holds every entry a build of the tree indexes.
std::size_t TableBytes(const BenchTree& tree) {
    return Indexed(tree) * torvane::kSerialLength;
}

// extra: entries added to the tree since (a line with a fresh serial each).
void CheckBuild(const BenchTree& tree, const torvane::BuildReport& report,
                std::size_t extra = 0) {
    Check(report.indexed == Indexed(tree) + extra &&
              (tree.external || (report.dropped == 0 && report.unreadable == 0)),
          "index build count");
}

bool SerialShaped(std::string_view text) {
    return text.size() == torvane::kSerialLength &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// A work folder given with --tree: its counts from reading it, and a serial held
// by exactly one line of one shipment file, picked from the files in the middle
// of the walk (the search by the walk confirms it is the only one).
BenchTree ExternalTree(const fs::path& dir) {
    BenchTree tree;
    tree.folder = fs::absolute(dir).lexically_normal();
    if (tree.folder.filename().empty())
        tree.folder = tree.folder.parent_path();
    tree.external = true;
    tree.label = tree.folder.filename().string();
    if (!fs::is_directory(tree.folder))
        throw std::runtime_error("not a folder: " + dir.string());
    const FloorResult floor = FloorWalk(tree.folder);
    tree.shipments = floor.files;
    tree.bytes = floor.bytes;
    const torvane::WorkFolder work(tree.folder);
    torvane::SerialIndex index;
    const auto report = torvane::BuildSerialIndex(index, work);
    tree.serials = report.indexed;
    const auto files = ShipmentFiles(tree.folder);
    torvane::SerialIndex none(1);
    for (std::size_t tried = 0; tried < files.size() && tried < 200 && tree.present.empty();
         ++tried) {
        const fs::path& file = files[(files.size() / 2 + tried) % files.size()];
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.empty())
            continue;
        const std::string candidate = lines[lines.size() / 2].substr(0, torvane::kSerialLength);
        if (!SerialShaped(candidate))
            continue;
        const auto out = torvane::SearchSerial(work, none, candidate);
        if (out.rows.size() == 1 && out.rows[0].file == file) {
            tree.present = candidate;
            tree.presentFile = file;
        }
    }
    if (tree.present.empty())
        throw std::runtime_error("no serial held by exactly one file found in " + dir.string());
    return tree;
}

// A copy of the tree made of hard links (a plain copy across file systems), in
// which the measures that write may write: the tree itself is only read. Dot
// names at the top (a lock file, a journal) are left out.
fs::path MirrorOf(const Options& options, const BenchTree& tree,
                  const std::string& suffix = "work") {
    const fs::path mirror = options.dir / "scratch" / (tree.label + "-" + suffix);
    std::error_code ec;
    fs::remove_all(mirror, ec);
    fs::create_directories(mirror);
    for (const auto& item : fs::directory_iterator(tree.folder)) {
        const fs::path name = item.path().filename();
        if (name.string()[0] == '.')
            continue;
        fs::copy(item.path(), mirror / name,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
        if (ec) {
            fs::remove_all(mirror / name, ec);
            fs::copy(item.path(), mirror / name, fs::copy_options::recursive);
        }
    }
    return mirror;
}

// The program itself (target torvane, beside the bench folder of the build) and
// the library preloaded into it to stop it once its launcher shows
// (launcher_probe.cpp), or empty paths when either was not built.
std::pair<fs::path, fs::path> LauncherTools() {
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path app = here.parent_path() / "torvane";
    const fs::path probe = here / "libtorvane_launcher_probe.so";
    if (!fs::exists(app) || !fs::exists(probe))
        return {};
    return {app, probe};
}

// One start of the program on the work folder, in Qt's offscreen platform, with
// settings and a data folder of its own made new under scratch: seconds from
// before the fork to the launcher shown and painted (the preloaded probe says
// when, and ends it).
double LaunchToLauncher(const fs::path& app, const fs::path& probe, const fs::path& work,
                        const fs::path& scratch) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    const fs::path config = scratch / "config", data = scratch / "data";
    fs::create_directories(config / "Belvik");
    fs::create_directories(data);
    {
        // The ini form of the program's settings: a key's space written %20.
        std::ofstream out(config / "Belvik" / "Torvane.conf");
        out << "[Impostazioni]\nCartella%20lavoro=" << work.string() << "\n";
        Check(static_cast<bool>(out), "the program's settings written");
    }
    int out[2];
    Check(::pipe(out) == 0, "pipe");
    const std::string app_ = app.string();
    const double start = MonotonicNow();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("LD_PRELOAD", probe.c_str(), 1);
        ::setenv("TORVANE_PROBE_FD", std::to_string(out[1]).c_str(), 1);
        ::execl(app_.c_str(), app_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[128];
    // A message box at start would wait for an answer that never comes.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(out[0]);
            throw std::runtime_error("the program did not show its launcher within 120 s "
                                     "(a message at its start?)");
        }
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::istringstream in(text);
    double end = 0;
    int exposed = 0;
    in >> end >> exposed;
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0 && in && exposed == 1,
          "the program showed its launcher (status " + std::to_string(status) + ")");
    fs::remove_all(scratch, ec);
    return end - start;
}

// Changes 1% of the shipment files of a work folder, spread over it (every
// hundredth file of the walk, from a starting point that moves with round): each
// gets a line with a fresh serial at its end. The file is written anew and put in
// place of the old one, so a copy made of hard links changes and its source does
// not. Returns the files changed (each adds one entry to the first column).
std::size_t ChangeOnePercent(const fs::path& folder, int round) {
    static std::size_t fresh = 0;
    const auto files = ShipmentFiles(folder);
    std::size_t changed = 0;
    for (std::size_t i = static_cast<std::size_t>(round * 37) % 100; i < files.size(); i += 100) {
        const fs::path& file = files[i];
        std::string content;
        {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            content = all.str();
        }
        // The generated files end their lines with CR LF; a file of LF lines keeps LF.
        const bool lf = content.size() >= 2 && content.back() == '\n' &&
                        content[content.size() - 2] != '\r';
        const char* const eol = lf ? "\n" : "\r\n";
        if (!content.empty() && content.back() != '\n')
            content += eol;
        content += AbsentSerial(50'000'000 + fresh++);
        content += eol;
        const fs::path temporary = file.string() + ".bench-new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << content;
            Check(static_cast<bool>(out), "write " + temporary.string());
        }
        fs::rename(temporary, file);
        ++changed;
    }
    return changed;
}

// The program's start as a real one is: a fresh process (this program again)
// that builds a new index, timed from before the fork to the end of its build on
// the wall clock, against the floor walk in a fresh process timed the same way.
// Then a start with the index saved by an earlier build, after 1% of the files
// changed, against the start without it (each a fresh process too): the child
// that used the saved index compares it, untimed, with a plain build of the same
// folder, entry for entry. All on a copy of the tree made of hard links (the
// changed files are written anew there), after a pause of 3 s before each child
// as for the start-up rows above.
void BenchColdProcess(const Options& options, const BenchTree& tree, const std::string& size) {
    const fs::path work = MirrorOf(options, tree, "cold");
    const fs::path saved = options.dir / "scratch" / (tree.label + "-cold.index");
    fs::remove(saved);
    // A hard link changes its file's change time: the copy's files are as new as
    // the copy, and a build this close to their change would not trust them at the
    // next start. They settle first.
    std::this_thread::sleep_for(torvane::BuildOptions{}.settleTime + std::chrono::milliseconds(500));
    bool savedWritten = false;
    {
        torvane::SerialIndex index;
        const auto report = torvane::BuildSerialIndex(index, torvane::WorkFolder(work));
        CheckBuild(tree, report);
        savedWritten = torvane::SaveSerialIndex(index, report, saved);
    }
    if (!savedWritten)
        std::cerr << "torvane_bench: ERROR: SaveSerialIndex did not write " << saved.string()
                  << ": the start with a saved index will read every file\n";
    // Changed after the save: their times are fresh, so they are read again.
    const std::size_t changed = ChangeOnePercent(work, 0);
    const auto [app, probe] = LauncherTools();
    if (app.empty())
        Progress("the program's start to its launcher is not measured: build the targets "
                 "torvane and torvane_launcher_probe");
    const fs::path empty = options.dir / "scratch" / "launcher-empty";
    fs::create_directories(empty);
    const fs::path launchScratch = options.dir / "scratch" / "launcher";
    std::vector<double> floorT, boundT, buildT, buildCpu, savedT, savedCpu, launchT, qtT;
    const std::string tableBytes = std::to_string(TableBytes(tree));
    ChildStart build, warm;
    for (int i = 0; i < 5; ++i) {
        if (!app.empty()) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            qtT.push_back(LaunchToLauncher(app, probe, empty, launchScratch));
            std::this_thread::sleep_for(std::chrono::seconds(3));
            launchT.push_back(LaunchToLauncher(app, probe, work, launchScratch));
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const ChildStart floor = RunColdChild("floor", work);
        Check(floor.files == tree.shipments, "the cold floor's file count");
        floorT.push_back(floor.wall);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const ChildStart bound = RunColdChild("bound", work, tableBytes);
        Check(bound.files == tree.shipments, "the cold bound's file count");
        boundT.push_back(bound.wall);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        build = RunColdChild("build", work);
        Check(build.indexed == Indexed(tree) + changed && (tree.external || build.dropped == 0),
              "the cold build's count");
        buildT.push_back(build.wall);
        buildCpu.push_back(build.cpu);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        warm = RunColdChild("saved", work, saved.string());
        savedT.push_back(warm.wall);
        savedCpu.push_back(warm.cpu);
        if (!warm.equal)
            break;
    }
    const bool bigTree = Indexed(tree) >= 10'000'000;
    rows.push_back({"Index build, cold process (fork to built; wall, process CPU " +
                        Ms(Median(buildCpu)) + ")",
                    size, Median(buildT), Median(floorT), "floor in a cold process (wall)",
                    bigTree ? "<= 1.0x floor" : "", bigTree ? 1.0 : 0});
    rows.push_back({"  the least it can take here: the floor with a new table's pages made ready "
                    "on another thread (cold process; wall)",
                    size, Median(boundT), Median(floorT), "floor in a cold process (wall)", "", 0});
    if (!app.empty()) {
        const double qt = Median(qtT), floor = Median(floorT);
        rows.push_back({"Process start to launcher shown (torvane, offscreen; wall)", size,
                        Median(launchT), floor + qt,
                        "floor in a cold process + the same start on an empty folder (" + Ms(qt) +
                            ")",
                        bigTree ? "<= 1.1x" : "", bigTree ? 1.1 : 0});
    }
    Row warmRow{"Index build, cold process, saved index, 1% of files changed (wall, process CPU " +
                    Ms(Median(savedCpu)) + ")",
                size, Median(savedT), Median(buildT), "the same without saved index", "", 0};
    std::ostringstream said;
    said << "cold process with the saved index, " << size << ": used " << warm.savedIndexUsed
         << ", " << warm.fromSaved << " of " << warm.files << " files taken from it unread, "
         << changed << " changed";
    Progress(said.str());
    if (!warm.equal) {
        std::cerr << "torvane_bench: ERROR: the index built with the saved index is not the "
                     "one a plain build gives ("
                  << size << ")\n";
        warmRow.ours = -1;
        warmRow.error = "WRONG INDEX (differs from a plain build)";
    } else if (!warm.savedIndexUsed || warm.fromSaved == 0 ||
               warm.fromSaved + changed > warm.files) {
        std::cerr << "torvane_bench: ERROR: the saved index was not used as it should be ("
                  << size << ": used " << warm.savedIndexUsed << ", " << warm.fromSaved
                  << " files from it, " << changed << " of " << warm.files << " changed)\n";
        warmRow.error = "saved index not used";
    }
    rows.push_back(warmRow);
    Row memory{"Peak resident memory, cold process, saved index used", size, warm.hwmMb, 0,
               "", "", 0, true};
    char ref[64];
    std::snprintf(ref, sizeof ref, "without it %.1f MB", build.hwmMb);
    memory.referenceName = ref;
    if (bigTree) {
        memory.target = "<= 1.1x without it";
        memory.limit = build.hwmMb * 1.1;
    }
    if (!warm.savedIndexUsed)
        memory.error = "saved index not used";
    rows.push_back(memory);
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::remove(saved, ec);
}

// The index build at start-up, in this process: a new table each time.
void BenchStartUp(const Options& options, const BenchTree& tree, const std::string& size) {
    const fs::path mirror = MirrorOf(options, tree);
    FloorWalk(tree.folder);  // warm the page cache
    // The build at start-up writes a new table, whose first touch costs what the
    // system charges for fresh memory. This virtual machine hands freed memory
    // back to its host (free page reporting, some 2 s after the free) and pays
    // again to get it back, so these runs wait 3 s before each step, the floor
    // included (the pause also cools the caches). The program's start-up joins the
    // work folder's desks before the build and catches up with their journal
    // after it: measured as well, on the copy of the tree (the same files).
    // The build runs on more threads than the caller's (one touches the table's
    // pages ahead of the writes, others read), so the thread's CPU time would
    // leave their work out: the start-up is timed by the wall clock, against the
    // floor's wall time after the same pause, with the whole process's CPU time
    // said beside it. Wall time counts the waits for a core on this shared
    // machine, which is why the single-thread rows keep to CPU time.
    const std::size_t tableBytes = TableBytes(tree);
    std::vector<double> coldFloorWall, coldFloorCpu, coldBuildWall, coldBuildCpu, coldTouchT,
        coldJoinWall;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double floorCpu = CpuNow();
        coldFloorWall.push_back(TimeWall([&] { FloorWalk(tree.folder); }).wall);
        coldFloorCpu.push_back(CpuNow() - floorCpu);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const WallCpu build = TimeWall([&] {
            torvane::SerialIndex index;
            CheckBuild(tree, torvane::BuildSerialIndex(index, torvane::WorkFolder(tree.folder)));
        });
        coldBuildWall.push_back(build.wall);
        coldBuildCpu.push_back(build.cpu);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        coldTouchT.push_back(Time([&] {
            torvane::ReservedMemory table(tableBytes);
            for (std::size_t at = 0; at < tableBytes; at += 4096) table.Data()[at] = 1;
        }));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        {
            torvane::Desk desk("bench");
            const torvane::WorkFolder work(mirror);
            coldJoinWall.push_back(TimeWall([&] {
                Check(desk.Join(work).locking, "the desk locks on the copy");
                torvane::SerialIndex index;
                CheckBuild(tree, torvane::BuildSerialIndex(index, work));
                desk.CatchUp(index);
            }).wall);
        }
    }
    const double cfl = Median(coldFloorWall);
    rows.push_back({"Index build at start-up (new table; wall, process CPU " +
                        Ms(Median(coldBuildCpu)) + ")",
                    size, Median(coldBuildWall), cfl, "floor (wall) after the same pause",
                    "<= 1.25x floor", 1.25});
    rows.push_back({"Index build at start-up, desk joined (Join, build, CatchUp; wall)", size,
                    Median(coldJoinWall), Median(coldBuildWall),
                    "the same build without the desk", "unchanged within noise", 0});
    rows.push_back({"First touch of the new table alone (thread CPU)", size, Median(coldTouchT),
                    Median(coldFloorCpu), "floor (thread CPU) after the same pause", "", 0});
}

void BenchTreePasses(const Options& options, const BenchTree& tree, const std::string& size,
                     int reps) {
    const std::string absent = AbsentSerial(0);
    const std::string dir = tree.folder.string();
    const std::vector<std::string> rg = {
        "rg", "-j1", "-F", "--no-config", "--no-messages", "-g", "*.sp?", absent, dir};
    const std::vector<std::string> grep = {"grep", "-rF", "--include=*.sp?", absent, dir};

    // Warm the page cache and check every tool sees what we expect.
    const FloorResult floor = FloorWalk(tree.folder);
    Check(floor.files == tree.shipments, "floor file count");
    Check(floor.bytes == tree.bytes, "floor byte count");
    Check(Run(rg).status == 1 && Run(grep).status == 1, "rg and grep find nothing");
    Check(tree.external || floor.warehouseBytes == kWarehouseSerials * 12,
          "floor reads the warehouse");
    Check(!torvane::FindSerialInTree(torvane::WorkFolder(tree.folder), absent) &&
              !torvane::FindSerialInWarehouse(torvane::WorkFolder(tree.folder), absent),
          "absent serial not found");

    // The index's own work: builds into tables whose memory is in place. The
    // build reads the shipment files and the warehouse.
    torvane::SerialIndex kept;
    std::vector<double> floorT, keptT, searchT, rgT, grepT;
    for (int i = 0; i < reps; ++i) {
        floorT.push_back(Time([&] { FloorWalk(tree.folder); }));
        keptT.push_back(Time([&] {
            kept.Clear();
            CheckBuild(tree, torvane::BuildSerialIndex(kept, torvane::WorkFolder(tree.folder)));
        }));
        // The confirming search when no file holds the serial: the whole tree,
        // then the warehouse.
        searchT.push_back(Time([&] {
            torvane::FindSerialInTree(torvane::WorkFolder(tree.folder), absent);
            torvane::FindSerialInWarehouse(torvane::WorkFolder(tree.folder), absent);
        }));
        rgT.push_back(Run(rg).cpu);
        grepT.push_back(Run(grep).cpu);
    }
    const double fl = Median(floorT), ke = Median(keptT), se = Median(searchT), r = Median(rgT),
                 g = Median(grepT);
    rows.push_back({"Index build", size, ke, fl, "floor", "<= 1.25x floor", 1.25});
    rows.push_back({"Index build", size, ke, r, "rg -j1", "< 1x rg -j1", 0.999});

    BenchStartUp(options, tree, size);
    rows.push_back({"Worst-case search", size, se, fl, "floor", "<= 1.15x floor", 1.15});
    rows.push_back({"Worst-case search", size, se, r, "rg -j1 -F", "<= 0.8x rg -j1", 0.8});
    rows.push_back({"Worst-case search", size, se, g, "grep -rF", "< 1x grep", 0.999});

    // A real duplicate, with the index a start-up build would have made.
    const torvane::WorkFolder work(tree.folder);
    torvane::SerialIndex index;
    torvane::BuildSerialIndex(index, work);
    std::vector<double> dupT;
    for (int i = 0; i < std::max(reps, 21); ++i) {
        torvane::CheckOutcome out;
        dupT.push_back(Time([&] { out = torvane::CheckSerial(index, tree.present, work); }));
        Check(out.result == torvane::CheckResult::FoundInFile && out.hit.file == tree.presentFile,
              "duplicate named in its file");
    }
    rows.push_back({"Real duplicate (CheckSerial)", size, Median(dupT), se, "worst-case search",
                    "<= 0.05x worst case", 0.05});

    // An absent serial: one scan of every table (each rep a new serial, since a
    // serial that is not there is added). The reference scans the same entries
    // laid end to end.
    if (Indexed(tree) >= 500'000) {
        const std::size_t bytes = index.Count() * torvane::kSerialLength;
        std::unique_ptr<char[]> plain(new char[bytes]);
        char* to = plain.get();
        for (const auto table :
             {torvane::IndexTable::FirstColumn, torvane::IndexTable::SecondColumn,
              torvane::IndexTable::Warehouse}) {
            for (std::size_t i = 0; i < index.Count(table); ++i, to += 10) {
                std::memcpy(to, index.Entry(table, i).data(), 10);
            }
        }
        std::vector<double> checkT, memchrT;
        const void* sink = nullptr;
        for (int i = 0; i < 31; ++i) {
            const std::string serial = AbsentSerial(1000 + static_cast<std::size_t>(i));
            torvane::CheckOutcome out;
            checkT.push_back(Time([&] { out = torvane::CheckSerial(index, serial, work); }));
            Check(out.result != torvane::CheckResult::FoundInFile, "absent serial accepted");
            memchrT.push_back(Time([&] { sink = std::memchr(plain.get(), '\x01', bytes); }));
        }
        Check(sink == nullptr, "memchr found nothing");
        rows.push_back({"CheckSerial, absent serial", size, Median(checkT), Median(memchrT),
                        "memchr over the tables", "<= 1.3x memchr", 1.3});
    }
}

// The search of where a serial went ("Cerca numero di serie"), answered from
// the index: a whole serial it holds, a part of one (4 and 6 characters) and a
// serial it does not hold, against the same search made by the walk (an index
// that holds nothing) and, for the 4-character part, `grep -rF` over the tree
// (its CPU, as in the other rows of grep); the walk against the floor.
void BenchSearch(const BenchTree& tree, const std::string& size, int reps) {
    const torvane::WorkFolder work(tree.folder);
    torvane::SerialIndex index;
    torvane::BuildSerialIndex(index, work);
    torvane::SerialIndex none(1);
    const std::string part4 = tree.present.substr(3, 4);
    const std::string part6 = tree.present.substr(3, 6);
    const std::string absent = AbsentSerial(7);
    const std::vector<std::string> grep = {"grep", "-rF", "--include=*.sp?", part4,
                                           tree.folder.string()};
    FloorWalk(tree.folder);  // warm the page cache
    Check(Run(grep).status == 0, "grep finds the part");
    std::vector<double> floorT, exactT, walkT, part4T, part6T, absentT, grepT, walkPartT;
    for (int i = 0; i < reps; ++i) {
        floorT.push_back(Time([&] { FloorWalk(tree.folder); }));
        torvane::SearchOutcome out;
        exactT.push_back(Time([&] { out = torvane::SearchSerial(work, index, tree.present); }));
        Check(!out.walked && out.rows.size() == 1 && out.rows[0].file == tree.presentFile,
              "indexed serial answered from its file");
        walkT.push_back(Time([&] { out = torvane::SearchSerial(work, none, tree.present); }));
        Check(out.walked && out.rows.size() == 1 && out.rows[0].file == tree.presentFile,
              "the walk finds the serial");
        part4T.push_back(Time([&] { out = torvane::SearchSerial(work, index, part4); }));
        Check(!out.walked && !out.rows.empty(), "part of a serial answered from the index");
        const std::size_t found = out.rows.size();
        walkPartT.push_back(Time([&] { out = torvane::SearchSerial(work, none, part4); }));
        Check(out.walked && out.rows.size() == found, "the walk finds the same rows");
        part6T.push_back(Time([&] { out = torvane::SearchSerial(work, index, part6); }));
        Check(!out.walked && !out.rows.empty(), "part of a serial answered from the index");
        absentT.push_back(Time([&] { out = torvane::SearchSerial(work, index, absent); }));
        Check(!out.walked && out.rows.empty(), "absent serial answered from the index");
        grepT.push_back(Run(grep).cpu);
    }
    const double walk = Median(walkT), floor = Median(floorT);
    rows.push_back({"Search, indexed serial", size, Median(exactT), walk,
                    "the same search by the walk", "<= 0.05x walk", 0.05});
    rows.push_back({"Search, part of a serial (4 characters), from the index", size,
                    Median(part4T), Median(grepT), "grep -rF (CPU)", "<= 0.1x grep", 0.1});
    rows.push_back({"Search, part of a serial (4 characters), from the index", size,
                    Median(part4T), Median(walkPartT), "the same search by the walk", "", 0});
    rows.push_back({"Search, part of a serial (6 characters), from the index", size,
                    Median(part6T), floor, "floor", "", 0});
    rows.push_back({"Search, serial not held, from the index", size, Median(absentT), walk,
                    "a whole serial by the walk", "", 0});
    rows.push_back({"Search by the walk, whole serial", size, walk, floor, "floor", "", 0});
}

void BenchMemory(const Options& options, const std::vector<BenchTree>& trees) {
    const fs::path empty = options.dir / "empty";
    fs::create_directories(empty);
    auto measure = [&](const fs::path& folder, std::size_t serials, bool external = false) {
        std::istringstream in(RunSelf({"--rss-child", folder.string()}));
        long hwm = 0, rss = 0;
        std::size_t indexed = 0, dropped = 1;
        int accepted = 0;
        in >> hwm >> rss >> indexed >> dropped >> accepted;
        Check(indexed == serials && (dropped == 0 || external),
              "every serial indexed in the child");
        Check(accepted == 1, "a new serial accepted in the child");
        return std::pair<double, double>(hwm / 1024.0, rss / 1024.0);
    };
    const auto base = measure(empty, 0);
    rows.push_back({"Peak resident memory", "empty", base.first, 0, "", "", 0, true});
    bool linesMeasured = false;  // once, whatever 10M trees are measured
    for (const BenchTree& tree : trees) {
        if (tree.serials < 1'000'000 && !tree.external)
            continue;
        const auto m = measure(tree.folder, Indexed(tree), tree.external);
        const std::string& name = tree.label;
        rows.push_back({"Peak resident memory", name, m.first, 0, "", "", 0, true});
        if (tree.external) {
            rows.push_back({"Index memory (resident, over empty)", name, m.second - base.second, 0,
                            "", "", 0, true});
        } else if (tree.serials == 1'000'000) {
            rows.push_back({"Index memory (resident, over empty)", name, m.second - base.second, 0,
                            "", "< 15 MB", 15, true});
        }
        if (!tree.external && tree.serials == 10'000'000 && !linesMeasured) {
            linesMeasured = true;
            // A work folder of ten million lines, a quarter of the shipments with
            // two products: every serial finds room, none is dropped.
            Progress("tree of 10M lines ...");
            const BenchTree lines = EnsureTreeOfLines(options.dir, "10M-lines", 10'000'000);
            const auto l = measure(lines.folder, lines.serials + kWarehouseSerials);
            char label[64];
            std::snprintf(label, sizeof label, "10M lines (%.2fM serials)", lines.serials / 1e6);
            rows.push_back({"Peak resident memory", label, l.first, 0, "", "", 0, true});
        }
    }
}

// The settings the benchmark's shipment reads: the work folder, nothing else.
class BenchSettings final : public torvane::SettingsStore {
public:
    std::string workFolder;

    std::optional<std::string> ReadText(std::string_view name) const override {
        if (name == torvane::setting::kWorkFolder)
            return workFolder;
        return std::nullopt;
    }
    std::optional<int> ReadInt(std::string_view) const override { return std::nullopt; }
    void WriteText(std::string_view, std::string_view) override {}
    void WriteInt(std::string_view, int) override {}
};

// What the benchmark and the desks it forks share: the scans of the two other
// desks, and when they pause or stop.
struct OtherDesks {
    std::atomic<int> stop{0};
    std::atomic<int> pause{1};
    std::atomic<int> ready[2] = {0, 0};
    std::atomic<int> idle[2] = {0, 0};
    std::atomic<long> scans[2] = {0, 0};
    std::atomic<long> refused[2] = {0, 0};
};

// One of the other desks, in a process of its own: the start-up of the program
// (Join, the walk, CatchUp), then fresh serials scanned as fast as it can into
// shipments of its own, a new one every 500 entries, through the same submit as
// the shipment window. Paused while the one-desk figure is measured.
[[noreturn]] void OtherDesk(int n, const fs::path& work, OtherDesks* shared) {
    int code = 0;
    try {
        torvane::Desk desk("bench-" + std::to_string(n + 2));
        const torvane::WorkFolder folder(work);
        if (!desk.Join(folder).locking)
            ::_exit(4);
        torvane::SerialIndex index;
        torvane::BuildSerialIndex(index, folder);
        desk.CatchUp(index);
        BenchSettings settings;
        settings.workFolder = torvane::PathToUtf8(work);
        shared->ready[n] = 1;
        std::uint64_t next = 0;
        for (int k = 0; !shared->stop && code == 0; ++k) {
            char stamp[24];
            std::snprintf(stamp, sizeof stamp, "24120%d%06d", n + 2, k);
            const torvane::ShipmentIdentity id{"BENCH", "Truck", stamp, "A100", "Prodotto",
                                               "",      "",      500};
            fs::create_directories(ShipmentBase(folder, id).parent_path());
            torvane::OpenShipment shipment(settings, id, false, &desk);
            if (!shipment.Load().Loaded() || shipment.IsReadOnly()) {
                code = 2;
                break;
            }
            while (!shared->stop && shipment.Content().size() < 500) {
                if (shared->pause) {
                    shared->idle[n] = 1;
                    ::usleep(200);
                    continue;
                }
                shared->idle[n] = 0;
                const auto out = shipment.Submit(
                    index, AbsentSerial(20'000'000 * static_cast<std::size_t>(n + 1) + next++), 0);
                if (out.Accepted())
                    ++shared->scans[n];
                else
                    ++shared->refused[n];
            }
        }
    } catch (...) {
        code = 3;
    }
    ::_exit(code);
}

// Enter to saved file in a 500-entry shipment of a work folder of a million
// serials, as the program does it: a desk joined on the work folder before the
// walk and caught up after it, the shipment opened with it, OpenShipment::Submit
// (the registry range, the journal read, the checks, the record, the durable
// save). The reference is the same file written once with the same save routine.
// Then the same with two other desks (processes of their own, each with its desk
// and index) scanning into their own shipments of the same work folder as fast as
// they can: measured in turn with the one-desk figure (the others paused and
// their scans read into the index before it), so the ratio holds in one run.
void BenchSubmit(const Options& options, const BenchTree& tree) {
    const fs::path work = MirrorOf(options, tree);
    auto* shared = static_cast<OtherDesks*>(::mmap(nullptr, sizeof(OtherDesks),
                                                   PROT_READ | PROT_WRITE,
                                                   MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    Check(shared != MAP_FAILED, "shared memory");
    new (shared) OtherDesks;
    // Forked before this process opens anything of the desks, so that no child
    // keeps a descriptor (and with it a lock) of this desk.
    pid_t others[2];
    for (int n = 0; n < 2; ++n) {
        others[n] = ::fork();
        if (others[n] == 0)
            OtherDesk(n, work, shared);
        Check(others[n] > 0, "fork");
    }
    auto waitFor = [&](auto&& done, const char* what) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!done()) {
            for (const pid_t pid : others) {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == pid)
                    throw std::runtime_error(std::string("another desk ended while ") + what);
            }
            Check(Clock::now() < deadline, what);
            ::usleep(100);
        }
    };
    waitFor([&] { return shared->ready[0] && shared->ready[1]; }, "the other desks start");

    const torvane::WorkFolder folder(work);
    torvane::Desk desk("bench");
    Check(desk.Join(folder).locking, "the desk locks on the copy");
    torvane::SerialIndex index;
    CheckBuild(tree, torvane::BuildSerialIndex(index, folder));
    desk.CatchUp(index);

    const torvane::ShipmentIdentity id{"BENCH", "Truck", "241201120000", "A100", "Prodotto",
                                       "",      "",      501};
    const fs::path base = ShipmentBase(folder, id);
    fs::create_directories(base.parent_path());
    torvane::Entries entries;
    for (std::size_t i = 0; i < 500; ++i) entries.push_back(AbsentSerial(500'000 + i));
    Check(torvane::SaveShipmentFile(base, entries), "first save");
    BenchSettings settings;
    settings.workFolder = torvane::PathToUtf8(work);
    torvane::OpenShipment shipment(settings, id, false, &desk);
    Check(shipment.Load().Loaded() && !shipment.IsReadOnly() && shipment.Content() == entries,
          "shipment loaded");

    // Both clocks: the save syncs the file to disk, and the operator waits for
    // that too; with other desks, the waits for their ranges count as well.
    std::vector<double> submitCpu, saveCpu, submitWall, saveWall, busyCpu, busyWall;
    // Where the time goes beside the other desks: the registry step alone (the
    // wait for the range, the journal read, the release) and the save alone.
    std::vector<double> busyRegistryWall, busySaveWall, oneRegistryWall;
    // And the steps of the submit one by one, the same calls in the same order
    // (OpenShipment::Submit on a shared folder) into a second file, timed apart:
    // one desk, and beside the other desks.
    static const char* const kSteps[] = {"take registry", "CatchUp",     "SubmitSerial",
                                         "Record",        "take writes", "SyncRecord",
                                         "save"};
    constexpr int kStepCount = 7;
    std::vector<double> oneStep[kStepCount], busyStep[kStepCount];
    const torvane::ShipmentIdentity stepsId{"BENCH", "Truck", "241201130000", "A100", "Prodotto",
                                            "",      "",      501};
    const fs::path stepsBase = ShipmentBase(folder, stepsId);
    const torvane::RangeHold stepsHold = desk.TakeShipment(stepsBase);
    torvane::Entries stepsEntries;
    for (std::size_t i = 0; i < 500; ++i) stepsEntries.push_back(AbsentSerial(800'000 + i));
    std::size_t stepSerial = 900'000;
    auto steps = [&](std::vector<double>* into) {
        auto lap = [&, at = Clock::now(), n = 0](bool ok) mutable {
            Check(ok, kSteps[n]);
            const auto now = Clock::now();
            into[n++].push_back(std::chrono::duration<double>(now - at).count());
            at = now;
        };
        torvane::RangeHold registry = desk.TakeRegistry();
        lap(registry.Held());
        desk.CatchUp(index);
        lap(true);
        torvane::Entries next = stepsEntries;
        const std::string serial = AbsentSerial(stepSerial++);
        lap(torvane::SubmitSerial(next, index, serial, folder, 0, desk.Gate()).Accepted());
        lap(desk.Record(serial, torvane::IndexTable::FirstColumn,
                        torvane::WithExtension(stepsBase, torvane::kOpenExtension)));
        torvane::RangeHold writes = desk.TakeWrites();
        registry.Release();
        lap(writes.Held());
        lap(desk.SyncRecord());
        lap(torvane::SaveShipmentFile(stepsBase, next));
    };
    auto timeBoth = [](std::vector<double>& cpu, std::vector<double>& wall, auto&& f) {
        const auto start = Clock::now();
        cpu.push_back(Time(f));
        wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    };
    auto scansOfOthers = [&] { return shared->scans[0] + shared->scans[1]; };
    double busySeconds = 0;
    long busyScans = 0;
    for (int i = 0; i < 101; ++i) {
        // One desk: the others paused, what they scanned read into the index.
        shared->pause = 1;
        waitFor([&] { return shared->idle[0] && shared->idle[1]; }, "the other desks pause");
        // Their last saves are written out before this desk is measured alone, so
        // that its syncs do not wait for them.
        {
            const int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::syncfs(fd);
            ::close(fd);
        }
        {
            const auto registry = desk.TakeRegistry();
            desk.CatchUp(index);
        }
        steps(oneStep);
        std::vector<double> unused;
        timeBoth(unused, oneRegistryWall, [&] {
            const auto registry = desk.TakeRegistry();
            desk.CatchUp(index);
        });
        std::string serial = AbsentSerial(600'000 + static_cast<std::size_t>(i));
        torvane::SubmitOutcome out;
        timeBoth(submitCpu, submitWall, [&] { out = shipment.Submit(index, serial, 0); });
        Check(out.Accepted() && shipment.Content().size() == 501, "serial accepted and saved");
        timeBoth(saveCpu, saveWall, [&] { torvane::SaveShipmentFile(base, shipment.Content()); });
        Check(shipment.Delete({500}).written, "serial taken out again");

        // Two other desks scanning: both under way before the measure.
        const long before = scansOfOthers();
        const long each0 = shared->scans[0], each1 = shared->scans[1];
        const auto start = Clock::now();
        shared->pause = 0;
        waitFor([&] { return shared->scans[0] >= each0 + 3 && shared->scans[1] >= each1 + 3; },
                "the other desks scan");
        serial = AbsentSerial(700'000 + static_cast<std::size_t>(i));
        timeBoth(busyCpu, busyWall, [&] { out = shipment.Submit(index, serial, 0); });
        Check(out.Accepted() && shipment.Content().size() == 501,
              "serial accepted and saved beside the other desks");
        Check(shipment.Delete({500}).written, "serial taken out again");
        timeBoth(unused, busyRegistryWall, [&] {
            const auto registry = desk.TakeRegistry();
            Check(registry.Held(), "registry range");
            desk.CatchUp(index);
        });
        timeBoth(unused, busySaveWall,
                 [&] { torvane::SaveShipmentFile(base, shipment.Content()); });
        steps(busyStep);
        busyScans += scansOfOthers() - before;
        busySeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    shared->stop = 1;
    shared->pause = 0;
    for (const pid_t pid : others) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the other desks ended well");
    }
    Check(shared->refused[0] + shared->refused[1] == 0, "no scan of the other desks refused");
    {
        std::ostringstream s;
        s << "other desks: " << busyScans << " scans in " << busySeconds << " s while measured ("
          << static_cast<long>(busyScans / busySeconds) << " a second, both together); "
          << scansOfOthers() << " in all";
        Progress(s.str());
    }
    {
        auto mean = [](const std::vector<double>& v) {
            double sum = 0;
            for (const double x : v) sum += x;
            return sum / static_cast<double>(v.size());
        };
        std::ostringstream s;
        s << "steps of the submit, wall ms (median / mean / max), one desk | beside two desks:";
        char line[160];
        for (int n = 0; n < kStepCount; ++n) {
            std::snprintf(line, sizeof line, "\n  %-13s %7.3f %7.3f %7.3f | %7.3f %7.3f %7.3f",
                          kSteps[n], Median(oneStep[n]) * 1e3, mean(oneStep[n]) * 1e3,
                          *std::max_element(oneStep[n].begin(), oneStep[n].end()) * 1e3,
                          Median(busyStep[n]) * 1e3, mean(busyStep[n]) * 1e3,
                          *std::max_element(busyStep[n].begin(), busyStep[n].end()) * 1e3);
            s << line;
        }
        std::snprintf(line, sizeof line,
                      "\n  whole submit  %7.3f %7.3f %7.3f | %7.3f %7.3f %7.3f", Median(submitWall) * 1e3,
                      mean(submitWall) * 1e3,
                      *std::max_element(submitWall.begin(), submitWall.end()) * 1e3,
                      Median(busyWall) * 1e3, mean(busyWall) * 1e3,
                      *std::max_element(busyWall.begin(), busyWall.end()) * 1e3);
        s << line;
        Progress(s.str());
    }
    const std::string& label = tree.label;
    const double oneCpu = Median(submitCpu), oneWall = Median(submitWall);
    rows.push_back({"Enter to saved file, 500 entries, one desk (CPU)", label, oneCpu,
                    Median(saveCpu), "SaveShipmentFile", "", 0});
    rows.push_back({"Enter to saved file, 500 entries, one desk (wall)", label, oneWall,
                    Median(saveWall), "SaveShipmentFile", "", 0});
    rows.push_back({"Enter to saved file, 500 entries, two other desks scanning (wall)", label,
                    Median(busyWall), oneWall, "one desk (wall)", "<= 1.5x one desk", 1.5});
    rows.push_back({"Enter to saved file, 500 entries, two other desks scanning (CPU)", label,
                    Median(busyCpu), oneCpu, "one desk (CPU)", "", 0});
    rows.push_back({"  its registry step alone (take, journal read, release; wall)", label,
                    Median(busyRegistryWall), Median(oneRegistryWall), "the same, one desk", "",
                    0});
    rows.push_back({"  its save alone (SaveShipmentFile; wall)", label, Median(busySaveWall),
                    Median(saveWall), "the same, one desk", "", 0});
    ::munmap(shared, sizeof(OtherDesks));
    std::error_code ec;
    fs::remove_all(work, ec);
}

// The simulated file server serving a folder, mounted for the object's life.
class ShareMount {
public:
    ShareMount(const Options& options, const fs::path& source) : mount_(options.dir / "share") {
        const fs::path tool =
            fs::read_symlink("/proc/self/exe").parent_path() / "torvane_share_fs";
        if (!fs::exists(tool))
            throw std::runtime_error("--share: " + tool.string() +
                                     " was not built (libfuse3 missing: apt-get install "
                                     "libfuse3-dev fuse3)");
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            throw std::runtime_error("--share: /dev/fuse cannot be opened here");
        fs::create_directories(mount_);
        struct stat before;
        Check(::stat(mount_.c_str(), &before) == 0, "mount point");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(tool.c_str(), tool.c_str(), "--delay-ms", options.shareDelayMs.c_str(),
                    source.c_str(), mount_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        Check(pid_ > 0, "fork");
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        for (struct stat now;;) {
            if (::stat(mount_.c_str(), &now) == 0 && now.st_dev != before.st_dev)
                break;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_ || Clock::now() > deadline) {
                pid_ = -1;
                throw std::runtime_error("--share: the simulated file server did not mount");
            }
            ::usleep(10'000);
        }
    }
    ~ShareMount() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ShareMount(const ShareMount&) = delete;
    ShareMount& operator=(const ShareMount&) = delete;
    const fs::path& Path() const { return mount_; }

private:
    fs::path mount_;
    pid_t pid_ = -1;
};

// Start-up on a share: the program's start with every file call a round trip
// away, first without a saved index against the floor walk through the same mount
// (a sequential walk, as the program's start was), then with the index the first
// start saved, after 1% of the files changed, against the first start.
void BenchShare(const Options& options, const BenchTree& tree, int reps) {
    const fs::path source = MirrorOf(options, tree);  // the lock file is written there
    std::optional<ShareMount> share(std::in_place, options, source);
    const fs::path mount = share->Path();
    // Each round: today's sequential walk (the floor through the mount); a first
    // start, the desk joined before it and caught up after it (untimed), with no
    // saved index; its index saved under --dir, outside the share; 1% of the files
    // changed on the copy the share serves; a start with the saved index, checked
    // entry for entry against a plain build of the copy itself. Rounds after the
    // first wait for the last round's changes to settle (older than the build's
    // settle time), so that the saved index trusts every file it may.
    const fs::path savedFile = options.dir / "scratch" / (tree.label + "-share.index");
    // The copy's files changed (hard links) when it was made: they settle first.
    std::this_thread::sleep_for(torvane::BuildOptions{}.settleTime + std::chrono::milliseconds(500));
    const torvane::BuildOptions firstOptions;
    torvane::BuildOptions warmOptions;
    warmOptions.savedIndex = savedFile;
    std::vector<double> floorT, firstT, saveT, warmT, searchT;
    bool locking = true, saved = true, used = true, equal = true, searchFromIndex = true;
    std::size_t changedSoFar = 0, changed = 0, fromSaved = 0, files = 0;
    std::string why;
    try {
        const torvane::WorkFolder work(mount);
        for (int i = 0; i < reps && equal; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(warmOptions.settleTime + std::chrono::milliseconds(500));
            // The floor walk once: at ten million serials it takes minutes, and
            // the starts, much shorter, vary more from run to run.
            if (i == 0 || reps <= 3) {
                Progress("share round " + std::to_string(i + 1) + ": floor walk ...");
                floorT.push_back(TimeWall([&] { FloorWalk(mount); }).wall);
            }
            torvane::Desk desk("bench");
            locking = locking && desk.Join(work).locking;
            Progress("share round " + std::to_string(i + 1) + ": first start ...");
            {
                torvane::SerialIndex index;
                torvane::BuildReport report;
                firstT.push_back(
                    TimeWall([&] { report = torvane::BuildSerialIndex(index, work, firstOptions); })
                        .wall);
                CheckBuild(tree, report, changedSoFar);
                desk.CatchUp(index);
                // The search window's 4-character part, from this index.
                torvane::SearchOutcome found;
                searchT.push_back(TimeWall([&] {
                    found = torvane::SearchSerial(work, index, tree.present.substr(3, 4));
                }).wall);
                searchFromIndex = searchFromIndex && !found.walked && !found.rows.empty();
                fs::remove(savedFile);
                bool written = false;
                saveT.push_back(TimeWall([&] {
                    written = torvane::SaveSerialIndex(index, report, savedFile);
                }).wall);
                saved = saved && written;
            }
            if (!saved)
                std::cerr << "torvane_bench: ERROR: SaveSerialIndex did not write "
                          << savedFile.string()
                          << ": the start with a saved index will read every file\n";
            changed = ChangeOnePercent(source, i + 1);
            changedSoFar += changed;
            // The share's attributes stay valid for 1 s after a listing.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            Progress("share round " + std::to_string(i + 1) + ": start with the saved index ...");
            torvane::SerialIndex index;
            torvane::BuildReport report;
            warmT.push_back(
                TimeWall([&] { report = torvane::BuildSerialIndex(index, work, warmOptions); })
                    .wall);
            CheckBuild(tree, report, changedSoFar);
            fromSaved = report.fromSaved;
            files = report.files;
            used = used && report.savedIndexUsed && report.fromSaved > 0 &&
                   report.fromSaved + changed <= report.files;
            torvane::SerialIndex plain;
            torvane::BuildSerialIndex(plain, torvane::WorkFolder(source));
            equal = SameIndex(index, mount, plain, source, &why);
        }
    } catch (...) {
        share.reset();
        throw;
    }
    share.reset();
    Progress(std::string("share: the desk's byte-range locks ") +
             (locking ? "work through the simulated file server" : "do NOT work through it"));
    {
        std::ostringstream said;
        said << "share, " << tree.label << ", " << firstT.size()
             << " round(s): the start with the saved index took " << fromSaved << " of " << files
             << " files from it unread, " << changed << " changed";
        Progress(said.str());
    }
    const std::string delay = options.shareDelayMs + " ms a call";
    const std::string n = std::to_string(firstT.size());
    rows.push_back({"Share first start, no saved index (build; wall; " + delay + ", " + n +
                        " runs)",
                    tree.label, Median(firstT), Median(floorT),
                    "sequential walk through the same share (floor)", "<= 0.5x walk", 0.5});
    rows.push_back({"  then SaveSerialIndex (wall)", tree.label, Median(saveT), Median(firstT),
                    "the first start", "", 0,
                    false, saved ? "" : "not written"});
    Row warm{"Share warm start, saved index, 1% of files changed (build; wall; " + n + " runs)",
             tree.label, Median(warmT), Median(firstT), "the first start", "<= 0.1x first start",
             0.1};
    if (!equal) {
        std::cerr << "torvane_bench: ERROR: the index built with the saved index on the share is "
                     "not the one a plain build gives: "
                  << why << "\n";
        warm.ours = -1;
        warm.error = "WRONG INDEX (differs from a plain build)";
    } else if (!used) {
        std::cerr << "torvane_bench: ERROR: the saved index was not used on the share as it "
                     "should be ("
                  << fromSaved << " of " << files << " files from it, " << changed
                  << " changed)\n";
        warm.error = "saved index not used";
    }
    rows.push_back(warm);
    rows.push_back({"Share search, part of a serial (4 characters), from the index (wall; " + n +
                        " runs)",
                    tree.label, Median(searchT), 1.0, "1 s", "<= 1 s", 1.0, false,
                    searchFromIndex ? "" : "not answered from the index"});
    std::error_code ec;
    fs::remove_all(source, ec);
    fs::remove(savedFile, ec);
}

// A work folder of that many lines: a start in a fresh process indexes every
// serial, drops none and takes a new serial; its time and peak memory.
void BenchManyLines(const Options& options) {
    char name[32];
    std::snprintf(name, sizeof name, "%zuM-lines", options.lines / 1'000'000);
    Progress(std::string("tree of ") + name + " ...");
    const BenchTree lines = EnsureTreeOfLines(options.dir, name, options.lines);
    std::istringstream in(RunSelf({"--rss-child", lines.folder.string()}));
    long hwm = 0, rss = 0;
    std::size_t indexed = 0, dropped = 1;
    int accepted = 0;
    double built = 0;
    in >> hwm >> rss >> indexed >> dropped >> accepted >> built;
    std::ostringstream said;
    said << name << ": " << lines.shipments << " files, " << indexed << " entries indexed ("
         << lines.serials + kWarehouseSerials << " serials), " << dropped << " dropped, "
         << "a new serial " << (accepted ? "accepted" : "NOT accepted") << ", built in " << built
         << " s, peak " << hwm / 1024.0 << " MB";
    Progress(said.str());
    Check(indexed == lines.serials + kWarehouseSerials && dropped == 0,
          "every serial of the large folder indexed");
    Check(accepted == 1, "a new serial accepted after the large folder's build");
    char label[64];
    std::snprintf(label, sizeof label, "%s (%.2fM serials)", name, lines.serials / 1e6);
    rows.push_back({"Peak resident memory, a new serial then accepted", label, hwm / 1024.0, 0, "",
                    "", 0, true});
    rows.push_back({"Index build, fresh process (wall)", label, built, 0, "", "", 0});
}

// The product lookup on an archive as large as one is read (256 MB of short
// product lines): a code that is not there, and one on the last line, each a
// whole pass over the file, against a plain scan of the same bytes (the same
// reads, memchr over each).
void BenchProductArchive(const Options& options) {
    const fs::path file = fs::path(options.dir) / "prodotti-256MB.csv";
    std::error_code ec;
    if (fs::file_size(file, ec) != torvane::kMaxProductArchiveBytes) {
        Progress("product archive ...");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::string block = "Codice;Descrizione\r\n";
        char line[96];
        std::uint64_t written = 0;
        for (unsigned n = 0;; ++n) {
            const int len = std::snprintf(line, sizeof line, "P%07u;Descrizione del prodotto %u\r\n", n, n);
            if (written + block.size() + static_cast<std::uint64_t>(len) + 64 > torvane::kMaxProductArchiveBytes) {
                break;
            }
            block.append(line, static_cast<std::size_t>(len));
            if (block.size() > (1 << 20)) {
                out << block;
                written += block.size();
                block.clear();
            }
        }
        out << block;
        written += block.size();
        const std::uint64_t rest = torvane::kMaxProductArchiveBytes - written;
        out << "ULTIMO;" << std::string(static_cast<std::size_t>(rest) - 9, 'x') << "\r\n";
    }
    Check(fs::file_size(file) == torvane::kMaxProductArchiveBytes, "archive of 256 MB");
    torvane::Settings settings;
    settings.productArchive = torvane::PathToUtf8(file);
    std::vector<double> absentT, lastT, scanT;
    const void* sink = nullptr;
    for (int i = 0; i < 7; ++i) {
        std::optional<std::string> found;
        absentT.push_back(Time([&] { found = torvane::LookupProduct(settings, "Z9999999"); }));
        Check(!found, "absent code not found");
        lastT.push_back(Time([&] { found = torvane::LookupProduct(settings, "ULTIMO"); }));
        Check(found.has_value(), "last code found");
        scanT.push_back(Time([&] {
            torvane::ReadFileBlocks(file, [&](std::string_view b) {
                sink = std::memchr(b.data(), '\x01', b.size());
                return sink == nullptr;
            });
        }));
    }
    Check(sink == nullptr, "the plain scan found nothing");
    rows.push_back({"Product lookup, code absent", "256 MB archive", Median(absentT), Median(scanT),
                    "plain scan of the bytes", "<= 2.5x plain scan", 2.5});
    rows.push_back({"Product lookup, code on the last line", "256 MB archive", Median(lastT),
                    Median(scanT), "plain scan of the bytes", "<= 2.5x plain scan", 2.5});
}

Options Parse(int argc, char** argv) {
    Options o;
    bool sizesGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--dir") {
            o.dir = value();
        } else if (a == "--reps") {
            o.reps = std::stoi(value());
        } else if (a == "--submit-only") {
            o.submitOnly = true;
        } else if (a == "--archive-only") {
            o.archiveOnly = true;
        } else if (a == "--startup-only") {
            o.startupOnly = true;
        } else if (a == "--share") {
            o.share = true;
        } else if (a == "--share-delay") {
            o.shareDelayMs = value();
        } else if (a == "--lines") {
            const std::string v = value();
            const bool millions = !v.empty() && v.back() == 'M';
            o.lines = std::stoull(millions ? v.substr(0, v.size() - 1) : v) *
                      (millions ? 1'000'000 : 1);
        } else if (a == "--share-reps") {
            o.shareReps = std::stoi(value());
        } else if (a == "--tree") {
            o.trees.push_back(value());
        } else if (a == "--search-only") {  // the search of where a serial went
            o.searchOnly = true;
        } else if (a == "--sizes") {
            o.sizes.clear();
            sizesGiven = true;
            std::stringstream list(value());
            for (std::string s; std::getline(list, s, ',');) o.sizes.push_back(s);
        } else {
            throw std::runtime_error("unknown option " + a);
        }
    }
    if (!o.trees.empty() && !sizesGiven)
        o.sizes.clear();
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--rss-child")
            return RssChild(argv[2]);
        if (argc == 5 && std::string(argv[1]) == "--cold-child")
            return ColdChild(argv[2], argv[3], argv[4]);
        const Options options = Parse(argc, argv);
        if (options.lines > 0) {
            BenchManyLines(options);
            Print();
            return 0;
        }
        if (options.archiveOnly) {
            BenchProductArchive(options);
            Print();
            return 0;
        }
        std::vector<BenchTree> trees;
        for (const std::string& size : options.sizes) {
            Progress("tree " + size + " ...");
            BenchTree tree = EnsureTree(options.dir, size, SerialsFor(size),
                                        SmallShipments(size) ? kSmallShipmentPieces
                                                             : kShipmentPieces);
            tree.label = size;
            std::ostringstream s;
            s << "tree " << size << ": " << tree.shipments << " shipment files, "
              << tree.bytes / 1e6 << " MB"
              << (tree.generated ? ", generated in " + std::to_string(tree.generateSeconds) + " s"
                                 : ", from an earlier run");
            Progress(s.str());
            trees.push_back(tree);
        }
        for (const fs::path& dir : options.trees) {
            Progress("tree " + dir.string() + " ...");
            BenchTree tree = ExternalTree(dir);
            std::ostringstream s;
            s << "tree " << tree.label << ": " << tree.shipments << " shipment files, "
              << tree.bytes / 1e6 << " MB, " << tree.serials << " entries indexed; sample "
              << tree.present << " in " << tree.presentFile.string();
            Progress(s.str());
            trees.push_back(tree);
        }
        for (std::size_t i = 0; i < trees.size(); ++i) {
            const std::string& size = trees[i].label;
            const int reps = options.reps > 0                 ? options.reps
                             : trees[i].serials >= 10'000'000 ? 15
                             : trees[i].serials >= 1'000'000  ? 21
                                                              : 31;
            Progress("measuring " + size + " ...");
            if (options.submitOnly)
                continue;
            if (options.startupOnly) {
                BenchStartUp(options, trees[i], size);
                BenchColdProcess(options, trees[i], size);
                continue;
            }
            // The search of where a serial went: its rows, alone when asked.
            BenchSearch(trees[i], size, reps);
            if (!options.searchOnly) {
                BenchTreePasses(options, trees[i], size, reps);
                BenchColdProcess(options, trees[i], size);
            }
        }
        if (options.searchOnly) {
            Print();
            return 0;
        }
        if (!options.submitOnly) {
            Progress("memory ...");
            BenchMemory(options, trees);
            if (!options.startupOnly)
                BenchProductArchive(options);
        }
        for (const BenchTree& tree : trees) {
            if (!options.startupOnly && (tree.external || tree.serials == 1'000'000)) {
                Progress("enter to saved file ...");
                BenchSubmit(options, tree);
            }
        }
        if (options.share) {
            for (const BenchTree& tree : trees) {
                Progress("start-up on the simulated share, " + tree.label + " ...");
                BenchShare(options, tree,
                           options.shareReps > 0             ? options.shareReps
                           : Indexed(tree) >= 10'000'000 ? 5
                                                             : 3);
            }
        }
        Print();
    } catch (const std::exception& e) {
        std::cerr << "torvane_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
