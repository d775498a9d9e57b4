// The shared open state of device parameters (descriptor and image reader): copies share it,
// the last copy closes it, a reset reaches every copy; the device handle that closes its device,
// and the owning links by which higher layers hang their objects on a device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devids.h"
#include "devices/devinitopen.h"
#include "devices/devlink.h"
#include "devices/devraid.h"
#include "devices/devtitle.h"
#include "devtest_support.h"

namespace vorn {
namespace {

bool isopen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

class DevOpenState : public ::testing::Test {
 protected:
  void SetUp() override {
    devcfg::devcfg_reset();
    for (int i = 0; i < 2; i++) {
      paths[i] = dir.file("m" + std::to_string(i) + ".img");
      ASSERT_TRUE(test::writefile(paths[i], test::randombytes(16 * 512, uint32_t(i + 1))));
    }
  }
  devinitparams opened(int i) {
    devinitparams p;
    std::u16string w = test::u16(paths[i]);
    EXPECT_TRUE(get_imagedevice_params(nullptr, p, w.c_str(), -1, 0));
    return p;
  }
  test::ScratchDir dir;
  std::string paths[2];
};

TEST_F(DevOpenState, TheLastCopyClosesTheDescriptor) {
  devinitparams p = opened(0);
  const int fd = p.handle();
  ASSERT_TRUE(isopen(fd));
  devinitparams copy = p;
  EXPECT_EQ(copy.handle(), fd);
  devhandle dev(open_device(&p, nullptr));
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(p.openstate.use_count(), 3);

  close_device_initparams(p);
  EXPECT_EQ(p.handle(), -1);
  EXPECT_EQ(p.openstate, nullptr);
  dev.reset();
  EXPECT_TRUE(isopen(fd)) << "closed while a copy still holds it";
  EXPECT_EQ(copy.openstate.use_count(), 1);
  copy = devinitparams{};  // dropping the copy by assignment closes it as well
  EXPECT_FALSE(isopen(fd));
}

TEST_F(DevOpenState, ARaidSetClosesEveryMemberOnce) {
  raidparams r;
  r.members.resize(2);
  r.members[0].params = opened(0);
  r.members[1].params = opened(1);
  const int fd0 = r.members[0].params.handle(), fd1 = r.members[1].params.handle();
  r.lbasize = 32;
  r.raidbps = 512;
  devhandle set(open_device(nullptr, &r));
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(dev_israid(set.get()));
  // The set's own parameters are a counted copy of the first member's.
  EXPECT_EQ(set->params.init.openstate, r.members[0].params.openstate);
  close_devraidparams_ex(r);
  EXPECT_TRUE(isopen(fd0));
  EXPECT_TRUE(isopen(fd1));
  set.reset();
  EXPECT_FALSE(isopen(fd0));
  EXPECT_FALSE(isopen(fd1));
}

TEST_F(DevOpenState, AResetReachesEveryCopy) {
  devinitparams p = opened(0);
  devinitparams copy = p;
  const int fd = p.handle();

  // The file is gone: the reset fails for every copy, and the descriptor's number stays taken,
  // so that nothing else can be read through it.
  const std::string moved = dir.file("moved.img");
  ASSERT_EQ(std::rename(paths[0].c_str(), moved.c_str()), 0);
  EXPECT_EQ(devparams_resethandle(p, false), -1);
  EXPECT_EQ(p.handle(), -1);
  EXPECT_EQ(copy.handle(), -1);
  EXPECT_TRUE(isopen(fd));

  // Back in place, another file: the copy reopens it under the same number for both.
  std::vector<uint8_t> now = test::randombytes(16 * 512, 99);
  ASSERT_TRUE(test::writefile(paths[0], now));
  EXPECT_EQ(devparams_resethandle(copy, false), 0);
  EXPECT_EQ(p.handle(), fd);
  std::vector<uint8_t> got(512);
  ASSERT_EQ(::pread(p.handle(), got.data(), got.size(), 0), 512);
  EXPECT_EQ(got, std::vector<uint8_t>(now.begin(), now.begin() + 512));
  close_device_initparams(p);
  close_device_initparams(copy);
  EXPECT_FALSE(isopen(fd));
}

TEST_F(DevOpenState, CopiesMadeAndDroppedOnManyThreads) {
  devinitparams p = opened(1);
  const int fd = p.handle();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&p] {
      uint8_t b;
      for (int i = 0; i < 20000; i++) {
        devinitparams mine = p;
        if (::pread(mine.handle(), &b, 1, 0) != 1) ADD_FAILURE() << "read through a copy";
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(p.openstate.use_count(), 1);
  EXPECT_TRUE(isopen(fd));
  close_device_initparams(p);
  EXPECT_FALSE(isopen(fd));
}

TEST(DevHandle, ClosesItsDevice) {
  devinitparams p = test::memparams(std::vector<uint8_t>(8 * 512), 512);
  devhandle dev(open_device(&p, nullptr));
  ASSERT_NE(dev, nullptr);
  device* raw = dev.get();
  EXPECT_TRUE(dev_isopen(raw));
  dev.reset();
  EXPECT_FALSE(dev_isopen(raw));
  EXPECT_EQ(p.openstate.use_count(), 1);  // the device's reference went with it
}

// A higher layer's object, recording its destruction.
struct Hung {
  Hung(std::vector<int>* l, int i) : log(l), id(i) {}
  ~Hung() { log->push_back(id); }
  std::vector<int>* log;
  int id;
};

TEST(DevLink, DestroysWithTheRoutineItWasAttachedWith) {
  std::vector<int> log;
  {
    devlink<Hung> link;
    EXPECT_FALSE(link);
    link.reset();  // nothing attached: nothing happens
    link.attach(std::make_unique<Hung>(&log, 1));
    EXPECT_EQ(link->id, 1);
    // A replacement destroys the object before it; an owner's own routine is used for its own.
    static std::vector<int>* emptied = &log;
    link.attach(new Hung{&log, 2}, [](Hung* h) {
      emptied->push_back(-h->id);  // the owner empties it first
      delete h;
    });
    EXPECT_EQ(log, (std::vector<int>{1}));
    link.reset();
    EXPECT_FALSE(link);
    EXPECT_EQ(log, (std::vector<int>{1, -2, 2}));
    link.attach(std::make_unique<Hung>(&log, 3));
  }
  EXPECT_EQ(log, (std::vector<int>{1, -2, 2, 3}));  // the link's end destroys what it holds
}

}  // namespace
}  // namespace vorn
