// A fake sysfs tree and /dev folder for the device enumeration: disks, partitions, USB and NVMe
// devices, device-mapper, loop and optical nodes, made the enumeration's roots while it lives.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/devsenum.h"
#include "devtest_support.h"

namespace vorn::test {

// A sysfs tree and a /dev folder in a scratch folder, made the enumeration's roots.
class FakeSys {
 public:
  FakeSys() : sys(dir.file("sys")), dev(dir.file("dev")) {
    std::filesystem::create_directories(sys + "/class/block");
    std::filesystem::create_directories(sys + "/bus/scsi");
    std::filesystem::create_directories(sys + "/bus/nvme");
    std::filesystem::create_directories(dev);
    devsenum_setroots(sys, dev);
    devsenum_reset();
  }
  ~FakeSys() {
    devsenum_setroots("/sys", "/dev");
    devsenum_reset();
  }
  void attr(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text << "\n";
  }
  // A SCSI device folder (under devices/) with its attributes.
  std::string scsidevice(const std::string& at, const std::string& vendor,
                         const std::string& model, const std::string& rev, int type = 0) {
    std::string d = sys + "/devices/" + at;
    attr(d + "/vendor", vendor);
    attr(d + "/model", model);
    attr(d + "/rev", rev);
    attr(d + "/type", std::to_string(type));
    std::filesystem::create_directory_symlink(sys + "/bus/scsi", d + "/subsystem");
    return d;
  }
  // A block device folder inside parent (a device folder or a virtual one), listed in the block
  // class, with its node under /dev.
  std::string block(const std::string& parent, const std::string& name, uint64_t sectors,
                    bool withdevice = true, const std::string& devname = "") {
    std::string b = parent + "/block/" + name;
    attr(b + "/size", std::to_string(sectors));
    attr(b + "/uevent", "MAJOR=8\nMINOR=0\nDEVNAME=" + (devname.empty() ? name : devname) +
                            "\nDEVTYPE=disk");
    attr(b + "/removable", "0");
    if (withdevice) std::filesystem::create_directory_symlink(parent, b + "/device");
    std::filesystem::create_directory_symlink(b, sys + "/class/block/" + name);
    writefile(dev + "/" + name, std::vector<uint8_t>(size_t(sectors) * 512, 0));
    return b;
  }
  std::string partition(const std::string& disk, const std::string& name, uint64_t sectors) {
    std::string p = disk + "/" + name;
    attr(p + "/size", std::to_string(sectors));
    attr(p + "/partition", "1");
    attr(p + "/uevent", "DEVNAME=" + name + "\nDEVTYPE=partition");
    std::filesystem::create_directory_symlink(p, sys + "/class/block/" + name);
    writefile(dev + "/" + name, std::vector<uint8_t>(size_t(sectors) * 512, 0));
    return p;
  }
  void usb(const std::string& at, const std::string& vid, const std::string& pid,
           const std::string& manufacturer, const std::string& product, const std::string& serial,
           const std::string& bcd) {
    std::string u = sys + "/devices/" + at;
    attr(u + "/idVendor", vid);
    attr(u + "/idProduct", pid);
    if (!manufacturer.empty()) attr(u + "/manufacturer", manufacturer);
    if (!product.empty()) attr(u + "/product", product);
    if (!serial.empty()) attr(u + "/serial", serial);
    attr(u + "/bcdDevice", bcd);
  }
  void unlist(const std::string& name) { std::filesystem::remove(sys + "/class/block/" + name); }
  std::string node(const std::string& name) const { return dev + "/" + name; }

  ScratchDir dir;
  std::string sys, dev;
};

// A machine with a SATA disk and its partitions, a USB stick, an NVMe disk, an optical drive, a
// device-mapper volume and the nodes that are skipped.
inline void populate(FakeSys& f) {
  std::string sata = f.scsidevice("pci0000:00/ata1/host0/target0:0:0/0:0:0:0", "ATA     ",
                                  "Samsung SSD 860 EVO 500GB", "4B6Q");
  std::string sda = f.block(sata, "sda", 2048);
  f.partition(sda, "sda1", 100);
  f.partition(sda, "sda2", 100);
  f.partition(sda, "sda10", 100);
  f.usb("pci0000:00/usb1/1-2", "0781", "5583", "SanDisk", "Ultra Fit", "4C530001120", "0210");
  std::string stick = f.scsidevice("pci0000:00/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0",
                                   "SanDisk ", "Ultra Fit", "1.00");
  f.block(stick, "sdb", 1024);
  std::string nvme = f.sys + "/devices/pci0000:00/0000:00:01.0/nvme/nvme0";
  f.attr(nvme + "/model", "WDC PC SN720");
  f.attr(nvme + "/serial", "1903AB4400001");
  f.attr(nvme + "/firmware_rev", "10109122");
  std::filesystem::create_directory_symlink(f.sys + "/bus/nvme", nvme + "/subsystem");
  f.block(nvme, "nvme0n1", 4096);
  std::string cd = f.scsidevice("pci0000:00/ata2/host1/target1:0:0/1:0:0:0", "HL-DT-ST",
                                "DVDRAM GH24NSD1", "LG00", 5);
  f.block(cd, "sr0", 8);
  std::string virt = f.sys + "/devices/virtual";
  std::string dm = f.block(virt, "dm-0", 512, false);
  f.attr(dm + "/dm/name", "vg0-root");
  f.block(virt, "loop0", 0, false);   // nothing attached
  f.block(virt, "loop1", 64, false);
  f.block(virt, "ram0", 64, false);
  f.block(virt, "zram0", 64, false);
  // A hostile node name is not followed out of the device folder.
  f.block(virt, "md0", 64, false, "../etc/md0");
}

}  // namespace vorn::test
