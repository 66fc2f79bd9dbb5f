/* Starts a program on the current X display and watches its first window from outside:
 *
 *   bench_startup_probe [--idle-ms 8000] [--settle-ms 1500] [--timeout-ms 30000] -- PROGRAM ARGS...
 *
 * It prints one JSON line with, in milliseconds since the program was started:
 *   map_ms    the first top-level window of at least 400x300 is mapped;
 *   paint_ms  the web view first paints: the first frame that is not blank, where blank means that
 *             below the top 40 pixels (where a menu bar may be) the window is one flat colour, either
 *             X's black or the toolkit's window background (the first other flat colour seen);
 *   ready_ms  the window shows what it will keep showing: the first moment from which every later
 *             frame stays within a small tolerance of the settled frame (a blinking caret is within
 *             it; a splash, a font swap or a screen change is not);
 * and, `idle-ms` after ready, the proportional set size (PSS, kB) of the program with every process
 * it started (`pss_kb`), the web processes' share of it (`web_pss_kb`), their private memory
 * (`uss_kb`: unlike PSS, not lowered when other programs on the machine map the same libraries)
 * and the process count.
 * Frames are taken when the X server reports damage to the window (XDamage), at most every 10 ms,
 * so an idle window costs nothing to watch. The program and its processes are ended afterwards.
 * `--shot FILE.ppm` keeps the window as it was at the end, to look at; `--frames DIR` keeps every
 * frame that differs from the one before as DIR/<ms>.ppm (saving a frame takes tens of
 * milliseconds, so times taken with it show the order of the screens, not their speed). */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { GW = 64, GH = 40, MAX_FRAMES = 4096 };

typedef struct {
  double t;
  uint8_t grid[GH][GW][3];
} Frame;

static Frame frames[MAX_FRAMES];
static int nframes;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* A frame as the mean colour of each cell of a 64x40 grid (every 2nd pixel of every 2nd row). */
static int grab(Display* d, Window w, int width, int height, Frame* f, int* flat, unsigned long* colour) {
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long first = XGetPixel(img, width - 1, height - 1) & 0xffffff;
  *colour = first;
  *flat = 1;
  for (int gy = 0; gy < GH; ++gy)
    for (int gx = 0; gx < GW; ++gx) {
      int x0 = gx * width / GW, x1 = (gx + 1) * width / GW, y0 = gy * height / GH, y1 = (gy + 1) * height / GH;
      unsigned long sum[3] = {0, 0, 0}, n = 0;
      for (int y = y0; y < y1; y += 2)
        for (int x = x0; x < x1; x += 2) {
          unsigned long p = XGetPixel(img, x, y) & 0xffffff;
          if (p != first && y >= 40) *flat = 0;
          sum[0] += (p >> 16) & 255;
          sum[1] += (p >> 8) & 255;
          sum[2] += p & 255;
          ++n;
        }
      for (int c = 0; c < 3; ++c) f->grid[gy][gx][c] = (uint8_t)(n ? sum[c] / n : 0);
    }
  XDestroyImage(img);
  return 1;
}

/* Whether two frames are the same screen: at most 1 % of the cells differ visibly. */
static int same_screen(const Frame* a, const Frame* b) {
  int differ = 0;
  for (int gy = 0; gy < GH; ++gy)
    for (int gx = 0; gx < GW; ++gx) {
      int dist = 0;
      for (int c = 0; c < 3; ++c) dist += abs((int)a->grid[gy][gx][c] - (int)b->grid[gy][gx][c]);
      if (dist > 24) ++differ;
    }
  return differ * 100 <= GW * GH;
}

static pid_t parent_of(pid_t pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char* close = strrchr(buf, ')');
  int ppid = -1;
  if (close) sscanf(close + 2, "%*c %d", &ppid);
  return ppid;
}

/* The program and every process below it. */
static int tree(pid_t root, pid_t* out, int max) {
  int n = 0;
  out[n++] = root;
  DIR* dir = opendir("/proc");
  if (!dir) return n;
  pid_t all[8192][2];
  int count = 0;
  struct dirent* e;
  while ((e = readdir(dir)) && count < 8192) {
    pid_t p = (pid_t)atoi(e->d_name);
    if (p <= 0) continue;
    all[count][0] = p;
    all[count][1] = parent_of(p);
    ++count;
  }
  closedir(dir);
  for (int grew = 1; grew;) {
    grew = 0;
    for (int i = 0; i < count; ++i) {
      int known = 0, parent_known = 0;
      for (int j = 0; j < n; ++j) {
        if (out[j] == all[i][0]) known = 1;
        if (out[j] == all[i][1]) parent_known = 1;
      }
      if (!known && parent_known && n < max) {
        out[n++] = all[i][0];
        grew = 1;
      }
    }
  }
  return n;
}

/* The process's proportional set size, and its private part (USS: what it alone holds, whatever
 * other programs share the same libraries) into `uss`. */
static long pss_kb(pid_t pid, int* web, long* uss) {
  char path[64], line[256], comm[64] = "";
  snprintf(path, sizeof path, "/proc/%d/comm", pid);
  FILE* f = fopen(path, "r");
  if (f) {
    if (!fgets(comm, sizeof comm, f)) comm[0] = 0;
    fclose(f);
  }
  *web = strstr(comm, "WebKitWebProces") != NULL;
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  f = fopen(path, "r");
  if (!f) return 0;
  long kb = 0, v = 0;
  *uss = 0;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "Pss: %ld kB", &v) == 1) kb = v;
    else if (sscanf(line, "Private_Clean: %ld kB", &v) == 1 || sscanf(line, "Private_Dirty: %ld kB", &v) == 1) *uss += v;
  }
  fclose(f);
  return kb;
}

static void save_ppm(Display* d, Window w, int width, int height, const char* path) {
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  FILE* f = img ? fopen(path, "wb") : NULL;
  if (f) {
    fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
        fwrite(rgb, 1, 3, f);
      }
    fclose(f);
  }
  if (img) XDestroyImage(img);
}

static int damage_event;

int main(int argc, char** argv) {
  double idle_ms = 8000, settle_ms = 1500, timeout_ms = 30000;
  const char* shot = NULL;
  const char* frames_dir = NULL;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (i + 1 >= argc) break;
    if (strcmp(argv[i], "--idle-ms") == 0) idle_ms = atof(argv[++i]);
    else if (strcmp(argv[i], "--settle-ms") == 0) settle_ms = atof(argv[++i]);
    else if (strcmp(argv[i], "--timeout-ms") == 0) timeout_ms = atof(argv[++i]);
    else if (strcmp(argv[i], "--shot") == 0) shot = argv[++i];
    else if (strcmp(argv[i], "--frames") == 0) frames_dir = argv[++i];
  }
  if (i >= argc - 1) {
    fprintf(stderr, "usage: bench_startup_probe [--idle-ms N] [--settle-ms N] [--timeout-ms N] [--shot FILE.ppm] [--frames DIR] -- PROGRAM ARGS...\n");
    return 2;
  }
  char** cmd = argv + i + 1;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "bench_startup_probe: no X display\n");
    return 1;
  }
  int damage_error;
  if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
    fprintf(stderr, "bench_startup_probe: the X server has no DAMAGE extension\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  double t0 = now_ms();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(cmd[0], cmd);
    _exit(127);
  }
  Window win = 0;
  int width = 0, height = 0, dirty = 0;
  double map_ms = -1, paint_ms = -1, last_grab = 0, last_change = 0, ready_at = -1;
  long toolkit_bg = -1;
  Frame current;
  int exited = 0;
  while (now_ms() - t0 < timeout_ms) {
    struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 5);
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && !win && !ev.xmap.override_redirect) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, ev.xmap.window, &a) && a.width >= 400 && a.height >= 300) {
          win = ev.xmap.window;
          width = a.width;
          height = a.height;
          map_ms = now_ms() - t0;
          XDamageCreate(d, win, XDamageReportNonEmpty);
          dirty = 1;
        }
      } else if (ev.type == damage_event + XDamageNotify) {
        XDamageSubtract(d, ((XDamageNotifyEvent*)&ev)->damage, None, None);
        dirty = 1;
      }
    }
    if (!exited && waitpid(child, NULL, WNOHANG) == child) exited = 1;
    if (exited) break;
    double t = now_ms();
    if (win && dirty && t - last_grab >= 10) {
      int flat = 1;
      unsigned long colour = 0;
      last_grab = t;
      dirty = 0;
      if (grab(d, win, width, height, &current, &flat, &colour)) {
        current.t = t - t0;
        if (flat && colour != 0 && toolkit_bg < 0) toolkit_bg = (long)colour;
        int blank = flat && (colour == 0 || (long)colour == toolkit_bg);
        if (!blank && paint_ms < 0) paint_ms = current.t;
        if (!nframes || !same_screen(&frames[nframes - 1], &current)) {
          last_change = t;
          if (frames_dir) {
            char path[4096];
            snprintf(path, sizeof path, "%s/%06.0f.ppm", frames_dir, current.t);
            save_ppm(d, win, width, height, path);
          }
        }
        if (nframes < MAX_FRAMES) frames[nframes++] = current;
        else frames[nframes - 1] = current;
      }
    }
    if (paint_ms >= 0 && ready_at < 0 && t - last_change >= settle_ms) ready_at = t;
    if (ready_at >= 0 && t - ready_at >= idle_ms - settle_ms) break;
  }
  double ready_ms = -1;
  if (nframes) {
    const Frame* last = &frames[nframes - 1];
    int k = nframes - 1;
    while (k > 0 && same_screen(&frames[k - 1], last)) --k;
    ready_ms = frames[k].t;
  }
  long total = 0, web = 0, private_total = 0;
  int nproc = 0;
  pid_t pids[256];
  if (!exited && win && shot) save_ppm(d, win, width, height, shot);
  if (!exited) {
    nproc = tree(child, pids, 256);
    for (int j = 0; j < nproc; ++j) {
      int is_web = 0;
      long uss = 0;
      long kb = pss_kb(pids[j], &is_web, &uss);
      total += kb;
      private_total += uss;
      if (is_web) web += kb;
    }
    for (int j = nproc - 1; j >= 0; --j) kill(pids[j], SIGTERM);
    for (int w = 0; w < 300 && waitpid(child, NULL, WNOHANG) != child; ++w) usleep(10000);
    for (int j = 0; j < nproc; ++j) kill(pids[j], SIGKILL);
    waitpid(child, NULL, WNOHANG);
  }
  printf("{\"map_ms\": %.1f, \"paint_ms\": %.1f, \"ready_ms\": %.1f, \"pss_kb\": %ld, \"web_pss_kb\": %ld, "
         "\"uss_kb\": %ld, \"procs\": %d, \"frames\": %d, \"exited_early\": %s}\n",
         map_ms, paint_ms, ready_ms, total, web, private_total, nproc, nframes, exited ? "true" : "false");
  XCloseDisplay(d);
  return map_ms < 0 || exited ? 1 : 0;
}
