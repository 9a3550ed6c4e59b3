// The launcher of every timed process: runs the command to its end, pinned to the processors it is
// given, and writes its exit status, its wall time, its peak resident memory, the most threads that
// ran at once and the CPU time it used to the report file. The harness starts each
// step through it because a process's peak memory includes that of the process it was forked from before it
// replaced itself: forked from the harness, which holds data, a small peer would show the harness's size;
// forked from this small program it shows its own.
//
// Threads are counted, not taken from what a side was told: every 5 ms the threads of the process
// and of the processes it started are read from /proc with the time each has run on a processor
// (the first field of its schedstat file). The threads that ran at least a tenth of the 5 ms since
// the last sample, and at least a tenth of the last 20 ms, ran at once; the largest count over the
// run is the side's. Threads that take turns on fewer processors than they are all count, each
// having had its share of them; a thread that waits (a pool without work) does not, nor does one
// that ran for an instant (a pool thread that the library drawing the window hands a fraction of a
// millisecond of work to, while the caller waits), nor do threads that worked one after the other
// in different 5 ms (a library whose parallel loops start new threads). A loaded machine only
// shortens the time each thread gets, never adds threads. The sampling itself runs in this program,
// on any processor: only the command is pinned (in its process, before it starts; what it starts
// inherits the pinning).
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kSampleEvery = std::chrono::milliseconds(5);
// The samples a count spans: a thread counts when it ran a tenth of that many samples' time.
constexpr size_t kSamplesCounted = 4;

// A thread as a sample saw it: its id and the nanoseconds it had run by then.
struct Seen {
    long id = 0;
    long long ran = 0;
    bool operator<(const Seen& other) const { return id < other.id; }
};

// The nanoseconds a thread has run on a processor, from its schedstat file (-1 when unreadable).
long long RanOf(const std::string& schedstatPath) {
    std::FILE* f = std::fopen(schedstatPath.c_str(), "r");
    if (!f) {
        return -1;
    }
    long long ran = -1;
    if (std::fscanf(f, "%lld", &ran) != 1) {
        ran = -1;
    }
    std::fclose(f);
    return ran;
}

// The process and every process below it: each thread's "children" file names the processes it
// started.
void Tree(pid_t pid, std::vector<pid_t>* pids) {
    pids->push_back(pid);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) {
        return;
    }
    std::vector<pid_t> children;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (std::FILE* f = std::fopen((tasks + '/' + entry->d_name + "/children").c_str(), "r")) {
            long child = 0;
            while (std::fscanf(f, "%ld", &child) == 1) {
                children.push_back(pid_t(child));
            }
            std::fclose(f);
        }
    }
    closedir(dir);
    for (const pid_t child : children) {
        Tree(child, pids);
    }
}

// Every thread of the process tree whose times could be read, sorted by id.
std::vector<Seen> Threads(pid_t root) {
    std::vector<pid_t> pids;
    Tree(root, &pids);
    std::vector<Seen> threads;
    for (const pid_t pid : pids) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) {
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const long long ran = RanOf(tasks + '/' + entry->d_name + "/schedstat");
            if (ran >= 0) {
                threads.push_back({std::atol(entry->d_name), ran});
            }
        }
        closedir(dir);
    }
    // A thread that the listing of a changing task folder gave twice is one thread.
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end(),
                              [](const Seen& a, const Seen& b) { return a.id == b.id; }),
                  threads.end());
    return threads;
}

// The nanoseconds a thread ran since a sample (all its time, for a thread started since).
double RanSince(const std::vector<Seen>& before, const Seen& thread) {
    const auto earlier = std::lower_bound(before.begin(), before.end(), thread);
    const bool seen = earlier != before.end() && earlier->id == thread.id;
    return double(thread.ran - (seen ? earlier->ran : 0));
}

// The threads that ran at least a tenth of the nanoseconds since the last sample (`last`, `apart`
// before) and at least a tenth of those since the oldest kept (`oldest`, `span` before): at once,
// and not for an instant.
int RanAtOnce(const std::vector<Seen>& last, double apart, const std::vector<Seen>& oldest, double span,
              const std::vector<Seen>& now) {
    int ran = 0;
    for (const Seen& thread : now) {
        ran += RanSince(last, thread) >= 0.1 * apart && RanSince(oldest, thread) >= 0.1 * span;
    }
    return ran;
}

double Seconds(const timeval& t) {
    return double(t.tv_sec) + 1e-6 * double(t.tv_usec);
}

// Pins the calling process to the processors of the list ("3,4"); "-" leaves it as it is. False
// when the list is not one or the system refuses it.
bool Pin(const char* list) {
    if (std::strcmp(list, "-") == 0) {
        return true;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const char* p = list; *p;) {
        char* end = nullptr;
        const long cpu = std::strtol(p, &end, 10);
        if (end == p || cpu < 0 || cpu >= CPU_SETSIZE || (*end != ',' && *end != 0)) {
            return false;
        }
        CPU_SET(int(cpu), &set);
        p = *end == ',' ? end + 1 : end;
    }
    return CPU_COUNT(&set) > 0 && sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s REPORT PROCESSORS|- COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!Pin(argv[2])) {
            std::fprintf(stderr, "cannot pin %s to the processors %s: %s\n", argv[3], argv[2],
                         std::strerror(errno));
            _exit(126);
        }
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "cannot start %s: %s\n", argv[3], std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        return 2;
    }
    std::atomic<bool> ended{false};
    std::atomic<int> peakRunning{0};
    std::thread sampler([&] {
        // The last samples, oldest first: each count spans from the oldest to the newest.
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<Seen>>> samples;
        while (!ended.load()) {
            const auto at = std::chrono::steady_clock::now();
            std::vector<Seen> now = Threads(pid);
            if (!samples.empty()) {
                const auto nanoseconds = [](auto d) {
                    return std::chrono::duration<double, std::nano>(d).count();
                };
                // At the start, with fewer samples, a thread still needs a tenth of the full span.
                const double span = std::max(nanoseconds(at - samples.front().first),
                                             nanoseconds(kSampleEvery * kSamplesCounted));
                const int atOnce = RanAtOnce(samples.back().second, nanoseconds(at - samples.back().first),
                                             samples.front().second, span, now);
                if (atOnce > peakRunning.load()) {
                    peakRunning.store(atOnce);
                }
            }
            samples.emplace_back(at, std::move(now));
            if (samples.size() > kSamplesCounted) {
                samples.pop_front();
            }
            std::this_thread::sleep_for(kSampleEvery);
        }
    });
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    ended.store(true);
    sampler.join();
    const double seconds = double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec);
    std::FILE* report = std::fopen(argv[1], "w");
    if (!report) {
        return 2;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A process shorter than one sample still ran on a thread.
    std::fprintf(report, "%d %.9f %ld %d %.6f\n", code, seconds, usage.ru_maxrss,
                 std::max(1, peakRunning.load()), Seconds(usage.ru_utime) + Seconds(usage.ru_stime));
    return std::fclose(report) == 0 ? 0 : 2;
}
