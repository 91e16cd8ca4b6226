// Starts a program, watches its window from outside through Xlib until the page's dark background shows, and
// then either stops it at once (for timing) or waits a while and adds up the proportional set size of the program
// and every process it started. The same test applies to every program, so their numbers compare.
//
//   first-paint time   <state file> <log file> -- program [args...]     (appends "paint_s shown_s" to the log)
//   first-paint memory <state file> <delay ms> [--adopt TEXT] [--screenshots PREFIX] -- program [args...]
//   first-paint settle <state file>
//
// --adopt also counts processes that left the tree (a crash handler that forks twice and starts its own session)
// when their command line holds TEXT. --screenshots writes the window as PREFIX-first.ppm at the first frame and
// PREFIX-later.ppm when the memory is read.
//
// "time" exits as soon as the frame is seen (after sending SIGTERM), so a timer around it measures start to first
// paint plus one fork and one signal. "settle", run untimed between runs, waits until the stopped program and all its
// processes are gone, killing what is left after a grace period.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char window_title[] = "KELVO PLAY — Tarvine";
static const int poll_interval_us = 1000;
static const double give_up_after_s = 60.0;
enum { max_processes = 512 };

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void sleep_us(long us)
{
    struct timespec ts = { us / 1000000, (us % 1000000) * 1000 };
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) { }
}

// ---- processes -------------------------------------------------------------------------------------------------

struct process {
    pid_t pid;
    pid_t ppid;
    pid_t sid;
    char state;
    char name[64];
};

// Reads every process's parent, session and state from /proc/<pid>/stat (the name may hold spaces and parentheses,
// so the fields after it are found from the last ')').
static int list_processes(struct process* out, int capacity)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) && count < capacity) {
        if (!isdigit((unsigned char)entry->d_name[0]))
            continue;
        char path[300], text[1024];
        snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE* file = fopen(path, "r");
        if (!file)
            continue;
        size_t length = fread(text, 1, sizeof text - 1, file);
        fclose(file);
        text[length] = '\0';
        char* open = strchr(text, '(');
        char* close = strrchr(text, ')');
        if (!open || !close || close < open)
            continue;
        struct process* p = &out[count];
        p->pid = (pid_t)atoi(text);
        size_t name_length = (size_t)(close - open - 1);
        if (name_length >= sizeof p->name)
            name_length = sizeof p->name - 1;
        memcpy(p->name, open + 1, name_length);
        p->name[name_length] = '\0';
        int ppid = 0, pgrp = 0, sid = 0;
        if (sscanf(close + 1, " %c %d %d %d", &p->state, &ppid, &pgrp, &sid) != 4)
            continue;
        p->ppid = ppid;
        p->sid = sid;
        ++count;
    }
    closedir(proc);
    return count;
}

// The root and everything below it, in the order found (root first).
static int descendants(pid_t root, const struct process* all, int count, pid_t* out, int capacity)
{
    int found = 0;
    out[found++] = root;
    for (int scanned = 0; scanned < found; ++scanned) {
        for (int i = 0; i < count && found < capacity; ++i) {
            if (all[i].ppid == out[scanned] && all[i].pid != root)
                out[found++] = all[i].pid;
        }
    }
    return found;
}

static const struct process* find_process(pid_t pid, const struct process* all, int count)
{
    for (int i = 0; i < count; ++i) {
        if (all[i].pid == pid)
            return &all[i];
    }
    return NULL;
}

struct memory {
    long pss_kb; // proportional: each shared page divided among the processes that map it
    long uss_kb; // private: pages no other process maps
};

static int read_memory(pid_t pid, struct memory* out)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
    FILE* file = fopen(path, "r");
    if (!file)
        return 0;
    long pss = -1, clean = 0, dirty = 0;
    while (fgets(line, sizeof line, file)) {
        sscanf(line, "Pss: %ld kB", &pss);
        sscanf(line, "Private_Clean: %ld kB", &clean);
        sscanf(line, "Private_Dirty: %ld kB", &dirty);
    }
    fclose(file);
    out->pss_kb = pss;
    out->uss_kb = clean + dirty;
    return pss >= 0;
}

// The command line with its NUL separators turned into spaces.
static size_t read_cmdline(pid_t pid, char* text, size_t capacity)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", (int)pid);
    FILE* file = fopen(path, "r");
    if (!file)
        return 0;
    size_t length = fread(text, 1, capacity - 1, file);
    fclose(file);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\0')
            text[i] = ' ';
    }
    text[length] = '\0';
    return length;
}

// A process's name, and for a multi-process browser its role (--type=renderer, --utility-sub-type=...).
static void describe(pid_t pid, const char* name, char* out, size_t capacity)
{
    static char cmdline[16384];
    read_cmdline(pid, cmdline, sizeof cmdline);
    int used = snprintf(out, capacity, "%s", name);
    static const char* const keys[] = { "--type=", "--utility-sub-type=" };
    for (size_t k = 0; k < sizeof keys / sizeof keys[0]; ++k) {
        const char* found = strstr(cmdline, keys[k]);
        if (!found || used < 0 || (size_t)used >= capacity)
            continue;
        found += strlen(keys[k]);
        size_t length = strcspn(found, " ");
        used += snprintf(out + used, capacity - (size_t)used, " %.*s", (int)length, found);
    }
}

// ---- the state shared between a run and the settle step ---------------------------------------------------------

// Line 1: the session id (the started program's pid, it ran setsid); line 2: every pid of its tree when it was
// stopped (a process that starts its own session is still caught through this list).
static void write_state(const char* path, pid_t root, const pid_t* tree, int count)
{
    FILE* file = fopen(path, "w");
    if (!file)
        return;
    fprintf(file, "%d\n", (int)root);
    for (int i = 0; i < count; ++i)
        fprintf(file, "%d ", (int)tree[i]);
    fprintf(file, "\n");
    fclose(file);
}

static int still_running(pid_t sid, const pid_t* tree, int tree_count, pid_t* out, int capacity)
{
    static struct process all[max_processes * 8];
    int count = list_processes(all, max_processes * 8);
    int found = 0;
    for (int i = 0; i < count && found < capacity; ++i) {
        if (all[i].state == 'Z' || all[i].state == 'X')
            continue;
        int mine = all[i].sid == sid;
        for (int j = 0; j < tree_count && !mine; ++j)
            mine = all[i].pid == tree[j];
        if (mine)
            out[found++] = all[i].pid;
    }
    return found;
}

static int settle(const char* state_path)
{
    FILE* file = fopen(state_path, "r");
    if (!file)
        return 0;
    pid_t tree[max_processes];
    int tree_count = 0, value = 0, sid = 0;
    if (fscanf(file, "%d", &sid) != 1)
        sid = -1;
    while (tree_count < max_processes && fscanf(file, "%d", &value) == 1)
        tree[tree_count++] = (pid_t)value;
    fclose(file);
    pid_t left[max_processes];
    double start = now_s();
    int killed = 0;
    for (;;) {
        int count = still_running((pid_t)sid, tree, tree_count, left, max_processes);
        if (count == 0)
            break;
        double waited = now_s() - start;
        if (waited > 10.0 && !killed) {
            fprintf(stderr, "first-paint: %d process(es) still running 10 s after SIGTERM; killing them\n", count);
            for (int i = 0; i < count; ++i)
                kill(left[i], SIGKILL);
            killed = 1;
        }
        if (waited > 20.0) {
            fprintf(stderr, "first-paint: %d process(es) survive SIGKILL\n", count);
            return 1;
        }
        sleep_us(5000);
    }
    unlink(state_path);
    return 0;
}

// Sends SIGTERM to the program (the way a desktop session ends it) and records its processes for "settle".
static void stop(pid_t root, const char* state_path)
{
    static struct process all[max_processes * 8];
    pid_t tree[max_processes];
    int count = list_processes(all, max_processes * 8);
    int tree_count = descendants(root, all, count, tree, max_processes);
    write_state(state_path, root, tree, tree_count);
    kill(root, SIGTERM);
}

// ---- the window ---------------------------------------------------------------------------------------------------

static int ignore_x_error(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

static int has_title(Display* display, Window window, Atom net_wm_name, Atom utf8)
{
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = NULL;
    int match = 0;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 256, False, utf8, &type, &format, &items, &after, &data)
            == Success
        && data) {
        match = type == utf8 && strcmp((const char*)data, window_title) == 0;
        XFree(data);
    }
    return match;
}

static Window find_window(Display* display, Window parent, Atom net_wm_name, Atom utf8, int depth)
{
    Window root_return, parent_return, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (has_title(display, children[i], net_wm_name, utf8))
            found = children[i];
        else if (depth < 2)
            found = find_window(display, children[i], net_wm_name, utf8, depth + 1);
    }
    if (children)
        XFree(children);
    return found;
}

// The page's background is a radial gradient from #123a44 at the top left to #081722 (over about half the window and
// everything beyond): dark, blue-green, little red. White (an unpainted web view), black (an unmapped or empty window)
// and the grey of browser chrome all fail this test.
static int is_page_background(unsigned long pixel)
{
    unsigned r = (unsigned)(pixel >> 16) & 0xff, g = (unsigned)(pixel >> 8) & 0xff, b = (unsigned)pixel & 0xff;
    return r < 0x30 && g >= 0x0c && g < 0x60 && b >= 0x14 && b < 0x70 && r < g && g < b + 8;
}

// The mint of the page's own controls (the footer's play button and sliders run from #8af5df to #2ecbb7): much
// more green and blue than red. Neither the flat background, nor white, grey or black chrome passes.
static int is_page_accent(unsigned long pixel)
{
    int r = (int)(pixel >> 16) & 0xff, g = (int)(pixel >> 8) & 0xff, b = (int)pixel & 0xff;
    return g >= 0xb0 && b >= 0x90 && r < g - 0x30;
}

// How many sampled pixels (every 3rd of every 4th row) of the window's lowest quarter show the page's mint, where its
// footer lies whatever a browser puts above the page.
static int accent_in_footer(Display* display, Window window, int w, int h)
{
    int found = 0;
    for (int y = h * 3 / 4; y < h - 2; y += 4) {
        XImage* image = XGetImage(display, window, 0, y, (unsigned)w, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        for (int x = 0; x < w; x += 3)
            found += is_page_accent(XGetPixel(image, x, 0));
        XDestroyImage(image);
    }
    return found;
}

// Share of sampled pixels (every 6th) in one row segment that pass a test, in percent; -1 if the row is unreadable.
static int row_share(Display* display, Window window, int x, int y, int width, int (*test)(unsigned long))
{
    XImage* image = XGetImage(display, window, x, y, (unsigned)width, 1, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    int sampled = 0, matching = 0;
    for (int i = 0; i < width; i += 6) {
        ++sampled;
        matching += test(XGetPixel(image, i, 0));
    }
    XDestroyImage(image);
    return matching * 100 / sampled;
}

// The page has painted when rows across the middle of the window (clear of a browser bar or bubble at the top and
// of the rounded corners) are mostly its background, text and controls covering some, and its footer's mint controls
// show. The second test matters: before its first real frame arrives, Chromium fills the window with the page's flat
// background colour.
static int looks_painted(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    int w = attributes.width, h = attributes.height;
    if (w < 100 || h < 100)
        return 0;
    static const double rows[] = { 0.45, 0.55, 0.65 };
    int total = 0;
    for (size_t row = 0; row < sizeof rows / sizeof rows[0]; ++row) {
        int share = row_share(display, window, w / 20, (int)(h * rows[row]), w - w / 10, is_page_background);
        if (share < 0)
            return 0;
        total += share;
    }
    if (total < 60 * (int)(sizeof rows / sizeof rows[0]))
        return 0;
    return accent_in_footer(display, window, w, h) >= 40;
}

// Writes the whole window as a binary PPM, for looking at what was measured.
static void write_screenshot(Display* display, Window window, const char* prefix, const char* suffix)
{
    XWindowAttributes attributes;
    if (!prefix || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return;
    XImage* image
        = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return;
    char path[4096];
    snprintf(path, sizeof path, "%s-%s.ppm", prefix, suffix);
    FILE* file = fopen(path, "wb");
    if (file) {
        fprintf(file, "P6\n%d %d\n255\n", attributes.width, attributes.height);
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                unsigned char rgb[3]
                    = { (unsigned char)(pixel >> 16), (unsigned char)(pixel >> 8), (unsigned char)pixel };
                fwrite(rgb, 1, 3, file);
            }
        }
        fclose(file);
    }
    XDestroyImage(image);
}

static pid_t start_program(char** argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        execvp(argv[0], argv);
        fprintf(stderr, "first-paint: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    return pid;
}

// Returns the seconds from start to the first painted frame, or a negative number when none came. *shown_s is when
// a window with the title was first seen mapped (for the host that is its window; a browser gives its window the
// page's title only once it has read the page's head).
static double wait_for_paint(Display* display, pid_t pid, double started, Window* window, double* shown_s)
{
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Window root = DefaultRootWindow(display);
    *window = 0;
    while (now_s() - started < give_up_after_s) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "first-paint: the program ended before painting (status %d)\n", status);
            return -1;
        }
        if (!*window)
            *window = find_window(display, root, net_wm_name, utf8, 0);
        if (*window && *shown_s < 0) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, *window, &attributes) && attributes.map_state == IsViewable)
                *shown_s = now_s() - started;
        }
        if (*window && looks_painted(display, *window))
            return now_s() - started;
        sleep_us(poll_interval_us);
    }
    fprintf(stderr, "first-paint: no painted window titled \"%s\" within %.0f s%s\n", window_title, give_up_after_s,
        *window ? "" : " (no such window appeared)");
    return -1;
}

struct options {
    int measure_memory;
    const char* state_path;
    const char* argument; // the log file when timing, the delay in milliseconds when measuring memory
    const char* adopt;
    const char* screenshots;
    char** program;
};

static void measure_memory(const struct options* options, pid_t pid)
{
    static struct process all[max_processes * 8];
    static char cmdline[16384];
    pid_t tree[max_processes];
    int count = list_processes(all, max_processes * 8);
    int tree_count = descendants(pid, all, count, tree, max_processes);
    if (options->adopt) {
        for (int i = 0; i < count && tree_count < max_processes; ++i) {
            int known = 0;
            for (int j = 0; j < tree_count && !known; ++j)
                known = tree[j] == all[i].pid;
            if (!known && all[i].pid != getpid() && read_cmdline(all[i].pid, cmdline, sizeof cmdline)
                && strstr(cmdline, options->adopt))
                tree[tree_count++] = all[i].pid;
        }
    }
    long total = 0;
    for (int i = 0; i < tree_count; ++i) {
        const struct process* p = find_process(tree[i], all, count);
        struct memory memory;
        if (!p || p->state == 'Z' || !read_memory(tree[i], &memory))
            continue;
        char label[256];
        describe(tree[i], p->name, label, sizeof label);
        total += memory.pss_kb;
        printf("process %d %ld %ld %s\n", (int)tree[i], memory.pss_kb, memory.uss_kb, label);
    }
    // Other running processes of the same names share library pages with these and so lower their Pss.
    int others = 0;
    for (int i = 0; i < count; ++i) {
        int mine = 0, same_name = 0;
        for (int j = 0; j < tree_count && !mine; ++j) {
            const struct process* p = find_process(tree[j], all, count);
            mine = all[i].pid == tree[j];
            same_name |= p && strcmp(p->name, all[i].name) == 0;
        }
        others += !mine && same_name && all[i].state != 'Z';
    }
    printf("others_of_same_name %d\n", others);
    printf("total_pss_kb %ld\n", total);
    fflush(stdout);
}

static int run(const struct options* options)
{
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "first-paint: cannot open the X display\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_error);
    double started = now_s();
    pid_t pid = start_program(options->program);
    if (pid < 0)
        return 2;
    Window window;
    double shown_s = -1;
    double seconds = wait_for_paint(display, pid, started, &window, &shown_s);
    if (seconds < 0) {
        if (window) {
            char prefix[4096];
            snprintf(prefix, sizeof prefix, "%s", options->state_path);
            write_screenshot(display, window, prefix, "unpainted");
            fprintf(stderr, "first-paint: the window as it was: %s-unpainted.ppm\n", prefix);
        }
        stop(pid, options->state_path);
        return 1;
    }
    if (!options->measure_memory) {
        stop(pid, options->state_path);
        FILE* log = fopen(options->argument, "a");
        if (log) {
            fprintf(log, "%.4f %.4f\n", seconds, shown_s);
            fclose(log);
        }
        return 0;
    }

    write_screenshot(display, window, options->screenshots, "first");
    printf("first_paint_s %.4f\nwindow_shown_s %.4f\n", seconds, shown_s);
    sleep_us(atol(options->argument) * 1000L);
    measure_memory(options, pid);
    write_screenshot(display, window, options->screenshots, "later");
    stop(pid, options->state_path);
    return 0;
}

static int usage(void)
{
    fprintf(stderr,
        "usage: first-paint time <state file> <log file> -- program [args...]\n"
        "       first-paint memory <state file> <delay ms> [--adopt TEXT] [--screenshots PREFIX] -- program "
        "[args...]\n"
        "       first-paint settle <state file>\n");
    return 2;
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "settle") == 0)
        return settle(argv[2]);
    if (argc < 6)
        return usage();
    struct options options = { 0 };
    if (strcmp(argv[1], "memory") == 0)
        options.measure_memory = 1;
    else if (strcmp(argv[1], "time") != 0)
        return usage();
    options.state_path = argv[2];
    options.argument = argv[3];
    int i = 4;
    for (; i + 1 < argc && options.measure_memory && strcmp(argv[i], "--") != 0; i += 2) {
        if (strcmp(argv[i], "--adopt") == 0)
            options.adopt = argv[i + 1];
        else if (strcmp(argv[i], "--screenshots") == 0)
            options.screenshots = argv[i + 1];
        else
            return usage();
    }
    if (i + 1 >= argc || strcmp(argv[i], "--") != 0)
        return usage();
    options.program = argv + i + 1;
    return run(&options);
}
