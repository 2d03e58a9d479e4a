// Benchmark of the serial registry on generated work folders of 100 thousand, 1
// million and 10 million serials. Every figure is a median over repeated runs on
// a warm page cache, printed beside a reference measured in the same run on the
// same tree, as a ratio. Times are CPU time of the measuring thread (of the child
// for external tools). Prints a Markdown table on stdout, progress on stderr.
// Linux only: it forks, reads /proc and relies on the POSIX walk.
//
//   torvane_bench [--dir FOLDER] [--sizes 100k,1M,10M] [--reps N] [--search-only]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include "floor_walk.h"
#include "serials/reserved_memory.h"
#include "serials/serial_index.h"
#include "serials/serial_search.h"
#include "settings/settings_store.h"
#include "shipment/open_shipment.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "shipment/work_folder.h"
#include "tree_generator.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    fs::path dir = "/tmp/torvane-bench";
    std::vector<std::string> sizes = {"100k", "1M", "10M"};
    int reps = 0;  // 0: by size
    bool searchOnly = false;  // --search-only: the rows of the search of where a serial went
};

std::size_t SerialsFor(const std::string& size) {
    if (size == "100k")
        return 100'000;
    if (size == "1M")
        return 1'000'000;
    if (size == "10M")
        return 10'000'000;
    throw std::runtime_error("unknown size " + size + " (100k, 1M, 10M)");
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

// Runs this program again with args and returns what it printed.
std::string RunSelf(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        std::vector<std::string> all = {"/proc/self/exe"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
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
    const auto report = torvane::BuildSerialIndex(index, torvane::WorkFolder(folder));
    std::printf("%ld %ld %zu %zu\n", StatusKb("VmHWM:"), StatusKb("VmRSS:"), report.indexed,
                report.dropped);
    return 0;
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
                      << (r.limit == 0        ? ""
                          : r.ours <= r.limit ? "yes"
                                              : "no")
                      << " |\n";
            continue;
        }
        const double ratio = r.ours / r.reference;
        char rs[32];
        std::snprintf(rs, sizeof rs, "%.2f", ratio);
        std::cout << Ms(r.ours) << " | " << r.referenceName << " " << Ms(r.reference) << " | " << rs
                  << " | " << r.target << " | "
                  << (r.limit == 0       ? ""
                      : ratio <= r.limit ? "yes"
                                         : "no")
                  << " |\n";
    }
    std::cout.flush();
}

void Progress(const std::string& text) {
    std::cerr << text << std::endl;
}

void Check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error("sanity check failed: " + what);
}

void BenchTreePasses(const BenchTree& tree, const std::string& size, int reps) {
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
    Check(floor.warehouseBytes == kWarehouseSerials * 12, "floor reads the warehouse");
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
            const auto report = torvane::BuildSerialIndex(kept, torvane::WorkFolder(tree.folder));
            Check(report.indexed == tree.serials + kWarehouseSerials && report.dropped == 0 &&
                      report.unreadable == 0,
                  "index build count");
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

    // The build at start-up writes a new table, whose first touch costs what the
    // system charges for fresh memory. This virtual machine hands freed memory
    // back to its host (free page reporting, some 2 s after the free) and pays
    // again to get it back, so these runs wait 3 s before each step, the floor
    // included (the pause also cools the caches).
    const std::size_t tableBytes = tree.serials * torvane::kSerialLength;
    std::vector<double> coldFloorT, coldBuildT, coldTouchT;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        coldFloorT.push_back(Time([&] { FloorWalk(tree.folder); }));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        coldBuildT.push_back(Time([&] {
            torvane::SerialIndex index;
            torvane::BuildSerialIndex(index, torvane::WorkFolder(tree.folder));
        }));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        coldTouchT.push_back(Time([&] {
            torvane::ReservedMemory table(tableBytes);
            for (std::size_t at = 0; at < tableBytes; at += 4096) table.Data()[at] = 1;
        }));
    }
    const double cfl = Median(coldFloorT);
    rows.push_back({"Index build at start-up (new table)", size, Median(coldBuildT), cfl,
                    "floor after the same pause", "<= 1.25x floor", 1.25});
    rows.push_back({"First touch of the new table alone", size, Median(coldTouchT), cfl,
                    "floor after the same pause", "", 0});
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
    if (size != "100k") {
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

// The search of where a serial went ("Cerca numero di serie"). A whole serial
// the index holds, answered from its file, against the same search made by the
// walk (an index that holds nothing); a part of a serial, which always walks,
// against the floor.
void BenchSearch(const BenchTree& tree, const std::string& size, int reps) {
    const torvane::WorkFolder work(tree.folder);
    torvane::SerialIndex index;
    torvane::BuildSerialIndex(index, work);
    torvane::SerialIndex none(1);
    const std::string part = tree.present.substr(3, 6);
    FloorWalk(tree.folder);  // warm the page cache
    std::vector<double> floorT, exactT, walkT, partT;
    for (int i = 0; i < reps; ++i) {
        floorT.push_back(Time([&] { FloorWalk(tree.folder); }));
        torvane::SearchOutcome out;
        exactT.push_back(Time([&] { out = torvane::SearchSerial(work, index, tree.present); }));
        Check(!out.walked && out.rows.size() == 1 && out.rows[0].file == tree.presentFile,
              "indexed serial answered from its file");
        walkT.push_back(Time([&] { out = torvane::SearchSerial(work, none, tree.present); }));
        Check(out.walked && out.rows.size() == 1 && out.rows[0].file == tree.presentFile,
              "the walk finds the serial");
        partT.push_back(Time([&] { out = torvane::SearchSerial(work, index, part); }));
        Check(out.walked && !out.rows.empty(), "part of a serial found");
    }
    const double walk = Median(walkT), floor = Median(floorT);
    rows.push_back({"Search, indexed serial", size, Median(exactT), walk,
                    "the same search by the walk", "<= 0.05x walk", 0.05});
    rows.push_back({"Search, part of a serial (6 characters)", size, Median(partT), floor, "floor",
                    "<= 1.2x floor", 1.2});
    rows.push_back({"Search by the walk, whole serial", size, walk, floor, "floor", "", 0});
}

void BenchMemory(const Options& options, const std::vector<BenchTree>& trees) {
    const fs::path empty = options.dir / "empty";
    fs::create_directories(empty);
    auto measure = [&](const fs::path& folder, std::size_t serials) {
        std::istringstream in(RunSelf({"--rss-child", folder.string()}));
        long hwm = 0, rss = 0;
        std::size_t indexed = 0, dropped = 1;
        in >> hwm >> rss >> indexed >> dropped;
        Check(indexed == serials && dropped == 0, "every serial indexed in the child");
        return std::pair<double, double>(hwm / 1024.0, rss / 1024.0);
    };
    const auto base = measure(empty, 0);
    rows.push_back({"Peak resident memory", "empty", base.first, 0, "", "", 0, true});
    for (const BenchTree& tree : trees) {
        if (tree.serials < 1'000'000)
            continue;
        const auto m = measure(tree.folder, tree.serials + kWarehouseSerials);
        const std::string name = tree.serials == 1'000'000 ? "1M" : "10M";
        rows.push_back({"Peak resident memory", name, m.first, 0, "", "", 0, true});
        if (tree.serials == 1'000'000) {
            rows.push_back({"Index memory (resident, over empty)", name, m.second - base.second, 0,
                            "", "< 15 MB", 15, true});
        }
        if (tree.serials == 10'000'000) {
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

// Enter to saved file in a 500-entry shipment with a million serials recorded,
// as the shipment window does it (OpenShipment::Submit: checks, index, durable
// save), against writing the same file once with the same save routine.
void BenchSubmit(const Options& options, const BenchTree& tree) {
    torvane::SerialIndex index;
    torvane::BuildSerialIndex(index, torvane::WorkFolder(tree.folder));
    const fs::path scratch = options.dir / "scratch";
    std::error_code ec;
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch);
    // The shipment is kept under the scratch folder; the serials are checked
    // against the tree, as the window's work folder would hold both.
    torvane::ShipmentIdentity id{"BENCH", "Truck", "241201120000", "A100", "Prodotto", "", "", 501};
    const fs::path base = torvane::BuildShipmentPath(torvane::PathToUtf8(scratch), id);
    torvane::Entries entries;
    for (std::size_t i = 0; i < 500; ++i) entries.push_back(AbsentSerial(500'000 + i));
    Check(torvane::SaveShipmentFile(base, entries), "first save");
    BenchSettings settings;
    settings.workFolder = torvane::PathToUtf8(scratch);
    torvane::OpenShipment shipment(settings, id, false);
    Check(shipment.Load().Loaded() && shipment.Content() == entries, "shipment loaded");

    // Both clocks: the save syncs the file to disk, and the operator waits for
    // that too.
    std::vector<double> submitCpu, saveCpu, submitWall, saveWall;
    auto timeBoth = [](std::vector<double>& cpu, std::vector<double>& wall, auto&& f) {
        const auto start = Clock::now();
        cpu.push_back(Time(f));
        wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    };
    for (int i = 0; i < 31; ++i) {
        const std::string serial = AbsentSerial(600'000 + static_cast<std::size_t>(i));
        torvane::SubmitOutcome out;
        timeBoth(submitCpu, submitWall, [&] { out = shipment.Submit(index, serial, 0); });
        Check(out.Accepted() && shipment.Content().size() == 501, "serial accepted and saved");
        timeBoth(saveCpu, saveWall, [&] { torvane::SaveShipmentFile(base, shipment.Content()); });
        Check(shipment.Delete({500}).written, "serial taken out again");
    }
    rows.push_back({"Enter to saved file, 500 entries (CPU)", "1M", Median(submitCpu),
                    Median(saveCpu), "SaveShipmentFile", "", 0});
    rows.push_back({"Enter to saved file, 500 entries (wall)", "1M", Median(submitWall),
                    Median(saveWall), "SaveShipmentFile", "", 0});
    fs::remove_all(scratch, ec);
}

Options Parse(int argc, char** argv) {
    Options o;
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
        } else if (a == "--search-only") {  // the search of where a serial went
            o.searchOnly = true;
        } else if (a == "--sizes") {
            o.sizes.clear();
            std::stringstream list(value());
            for (std::string s; std::getline(list, s, ',');) o.sizes.push_back(s);
        } else {
            throw std::runtime_error("unknown option " + a);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--rss-child")
            return RssChild(argv[2]);
        const Options options = Parse(argc, argv);
        std::vector<BenchTree> trees;
        for (const std::string& size : options.sizes) {
            Progress("tree " + size + " ...");
            BenchTree tree = EnsureTree(options.dir, size, SerialsFor(size));
            std::ostringstream s;
            s << "tree " << size << ": " << tree.shipments << " shipment files, "
              << tree.bytes / 1e6 << " MB"
              << (tree.generated ? ", generated in " + std::to_string(tree.generateSeconds) + " s"
                                 : ", from an earlier run");
            Progress(s.str());
            trees.push_back(tree);
        }
        for (std::size_t i = 0; i < trees.size(); ++i) {
            const std::string& size = options.sizes[i];
            const int reps = options.reps > 0                 ? options.reps
                             : trees[i].serials >= 10'000'000 ? 15
                             : trees[i].serials >= 1'000'000  ? 21
                                                              : 31;
            Progress("measuring " + size + " ...");
            // The search of where a serial went: its rows, alone when asked.
            BenchSearch(trees[i], size, reps);
            if (!options.searchOnly)
                BenchTreePasses(trees[i], size, reps);
        }
        if (options.searchOnly) {
            Print();
            return 0;
        }
        Progress("memory ...");
        BenchMemory(options, trees);
        for (const BenchTree& tree : trees) {
            if (tree.serials == 1'000'000) {
                Progress("enter to saved file ...");
                BenchSubmit(options, tree);
            }
        }
        Print();
    } catch (const std::exception& e) {
        std::cerr << "torvane_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
