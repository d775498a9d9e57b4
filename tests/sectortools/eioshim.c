/* A preloaded library that makes chosen byte ranges of one file fail with EIO, for the copy
 * engine and for the tools it is compared with alike. The environment names the files and the
 * ranges (first and last sector of 512 bytes, inclusive):
 *   VORN_EIO_READ=path   VORN_EIO_READ_SECTORS=a-b,c-d,...   reads touching them fail;
 *   VORN_EIO_WRITE=path  VORN_EIO_WRITE_SECTORS=a-b,...      writes touching them fail;
 *   VORN_EIO_LOG=path    one line "offset length" per failed read is appended;
 *   VORN_EIO_READS=path  one line "offset length" per read of the file is appended;
 *   VORN_EIO_DELAY_US=n  every read of the file first sleeps n microseconds per MiB read.
 * Files are told apart by device and inode, so any name or descriptor of them counts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAXRANGES 4096

struct target {
  int set;
  dev_t dev;
  ino_t ino;
  int n;
  uint64_t first[MAXRANGES], last[MAXRANGES];
};

static struct target rd, wr;
static long delay_us;
static int inited;

static void load(struct target* t, const char* pathvar, const char* rangevar) {
  const char* path = getenv(pathvar);
  const char* ranges = getenv(rangevar);
  struct stat st;
  if (!path || stat(path, &st) != 0) return;
  t->set = 1;
  t->dev = st.st_dev;
  t->ino = st.st_ino;
  while (ranges && *ranges && t->n < MAXRANGES) {
    char* end;
    uint64_t a = strtoull(ranges, &end, 10), b = a;
    if (end == ranges) break;
    if (*end == '-') b = strtoull(end + 1, &end, 10);
    t->first[t->n] = a;
    t->last[t->n] = b;
    t->n++;
    ranges = *end == ',' ? end + 1 : end;
    if (*end != ',') break;
  }
}

static void init(void) {
  if (inited) return;
  inited = 1;
  load(&rd, "VORN_EIO_READ", "VORN_EIO_READ_SECTORS");
  load(&wr, "VORN_EIO_WRITE", "VORN_EIO_WRITE_SECTORS");
  const char* d = getenv("VORN_EIO_DELAY_US");
  delay_us = d ? atol(d) : 0;
}

static int isfile(const struct target* t, int fd) {
  struct stat st;
  return t->set && fstat(fd, &st) == 0 && st.st_dev == t->dev && st.st_ino == t->ino;
}

static int hits(const struct target* t, uint64_t off, uint64_t len) {
  if (len == 0) return 0;
  const uint64_t a = off / 512, b = (off + len - 1) / 512;
  for (int i = 0; i < t->n; i++)
    if (t->first[i] <= b && t->last[i] >= a) return 1;
  return 0;
}

static void logto(const char* var, uint64_t off, uint64_t len) {
  const char* path = getenv(var);
  if (!path) return;
  int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  const int fd = real_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  const int n = snprintf(line, sizeof line, "%llu %llu\n", (unsigned long long)off,
                         (unsigned long long)len);
  ssize_t (*real_write)(int, const void*, size_t) =
      (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (real_write(fd, line, (size_t)n) < 0) { /* nothing to do */ }
  close(fd);
}

/* 1 when a read of len bytes at off of fd must fail. */
static int readfails(int fd, uint64_t off, uint64_t len) {
  init();
  if (!isfile(&rd, fd)) return 0;
  if (delay_us > 0) usleep((useconds_t)((uint64_t)delay_us * (len + 4095) / 1048576));
  logto("VORN_EIO_READS", off, len);
  if (!hits(&rd, off, len)) return 0;
  logto("VORN_EIO_LOG", off, len);
  return 1;
}

static int writefails(int fd, uint64_t off, uint64_t len) {
  init();
  return isfile(&wr, fd) && hits(&wr, off, len);
}

static uint64_t iovlen(const struct iovec* iov, int n) {
  uint64_t s = 0;
  for (int i = 0; i < n; i++) s += iov[i].iov_len;
  return s;
}

#define REAL(name) \
  static __typeof__(&name) real; \
  if (!real) real = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  REAL(pread);
  if (readfails(fd, (uint64_t)off, n)) return errno = EIO, -1;
  return real(fd, buf, n, off);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t off) {
  REAL(pread64);
  if (readfails(fd, (uint64_t)off, n)) return errno = EIO, -1;
  return real(fd, buf, n, off);
}

ssize_t preadv(int fd, const struct iovec* iov, int cnt, off_t off) {
  REAL(preadv);
  if (readfails(fd, (uint64_t)off, iovlen(iov, cnt))) return errno = EIO, -1;
  return real(fd, iov, cnt, off);
}

ssize_t preadv64(int fd, const struct iovec* iov, int cnt, off_t off) {
  REAL(preadv64);
  if (readfails(fd, (uint64_t)off, iovlen(iov, cnt))) return errno = EIO, -1;
  return real(fd, iov, cnt, off);
}

ssize_t read(int fd, void* buf, size_t n) {
  REAL(read);
  init();
  if (isfile(&rd, fd)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && readfails(fd, (uint64_t)at, n)) return errno = EIO, -1;
  }
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  REAL(pwrite);
  if (writefails(fd, (uint64_t)off, n)) return errno = EIO, -1;
  return real(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  REAL(pwrite64);
  if (writefails(fd, (uint64_t)off, n)) return errno = EIO, -1;
  return real(fd, buf, n, off);
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  init();
  if (isfile(&wr, fd)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && writefails(fd, (uint64_t)at, n)) return errno = EIO, -1;
  }
  return real(fd, buf, n);
}
