#!/usr/bin/python3
"""Makes the seeds of the FAT fuzz targets from small volumes made by mkfs.fat and mtools, and
by mkfs.exfat filled through exfat-fuse on a loop device (root, loop and FUSE needed; without
them the exFAT seeds are left out). Each volume holds a few small files: a long Unicode name, a
folder, a file fragmented around a deleted one, and a deleted file.

  fatboot     the mode byte, then a boot sector (or a FAT's first sector)
  fatentries  the mode byte, then a root directory's bytes
  fatchain, fatdir, fatdrv, fattree, fatrestore, fatopen  (the image targets)
              the 16-byte header of fuzz_fat_support.h, then the non-zero parts of the image as
              the records of fuzz_image_support.h (file 0)

usage: make_fat_seeds.py CORPUS-FOLDER [TARGET...]   (normally fuzz/corpus)"""
import os
import struct
import subprocess
import sys
import tempfile

from make_image_seeds import records

IMAGE_TARGETS = ["fatchain", "fatdir", "fatdrv", "fatopen", "fatrestore", "fattree"]
MAX_IMAGE = 4 << 20  # the image targets' limit (fuzz_fat_support.h)


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def fill_mtools(img, work):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
    def mt(*a):
        subprocess.run(a, check=True, env=env, stdout=subprocess.DEVNULL)
    def src(name, data):
        p = os.path.join(work, name)
        with open(p, "wb") as f:
            f.write(data)
        return p
    mt("mmd", "-i", img, "::/Sub")
    mt("mcopy", "-i", img, src("a", b"hello\n" * 40), "::/Long n\u00e4me \u2713.txt")
    mt("mcopy", "-i", img, src("b", b"gap" * 400), "::/gap.bin")
    mt("mcopy", "-i", img, src("c", b"keep" * 100), "::/Sub/keep.txt")
    mt("mdel", "-i", img, "::/gap.bin")
    mt("mcopy", "-i", img, src("d", bytes(range(256)) * 12), "::/frag.bin")
    mt("mcopy", "-i", img, src("e", b"gone" * 50), "::/Sub/gone.txt")
    mt("mdel", "-i", img, "::/Sub/gone.txt")


def fat_images(work):
    out = {}
    for name, args, size in [("fat12", ["-F", "12"], 256), ("fat16", ["-F", "16"], 2100),
                             ("fat32", ["-F", "32"], 34000)]:
        img = os.path.join(work, name + ".img")
        run("mkfs.fat", "-C", *args, "-s", "1", "-n", name.upper(), "-i", "12345678", img, str(size))
        fill_mtools(img, work)
        with open(img, "rb") as f:
            out[name] = f.read()
    return out


def exfat_image(work):
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        return None
    img = os.path.join(work, "exfat.img")
    with open(img, "wb") as f:
        f.truncate(2 << 20)
    loop = subprocess.run(["losetup", "-f", "--show", "-b", "4096", img], check=True,
                          capture_output=True, text=True).stdout.strip()
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    try:
        run("mkfs.exfat", "-b", "4096", "-c", "4096", "-L", "EXSEED", loop)
        run("mount.exfat-fuse", loop, mnt)
        try:
            os.makedirs(os.path.join(mnt, "Sub"))
            for path, data in [("Long n\u00e4me \u2713.txt", b"hello\n" * 40), ("gap.bin", b"gap" * 2000),
                               ("Sub/keep.txt", b"keep" * 100), ("Sub/gone.txt", b"gone" * 50)]:
                with open(os.path.join(mnt, path), "wb") as f:
                    f.write(data)
            os.remove(os.path.join(mnt, "gap.bin"))
            with open(os.path.join(mnt, "frag.bin"), "wb") as f:
                f.write(bytes(range(256)) * 40)
            os.remove(os.path.join(mnt, "Sub/gone.txt"))
        finally:
            run("umount", mnt)
    finally:
        run("losetup", "-d", loop)
    with open(img, "rb") as f:
        return f.read()


def put(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    corpus = sys.argv[1]
    targets = sys.argv[2:] or ["fatboot", "fatentries"] + IMAGE_TARGETS
    with tempfile.TemporaryDirectory() as work:
        images = fat_images(work)
        ex = exfat_image(work)
        if ex is not None:
            images["exfat"] = ex
    for name, data in images.items():
        exfat = name == "exfat"
        bps = 4096 if exfat else 512
        if "fatboot" in targets:
            put(os.path.join(corpus, "fatboot"), name, bytes([0 if bps == 512 else 3]) + data[:512])
            fat = (struct.unpack_from("<I", data, 0x50)[0] if exfat else struct.unpack_from("<H", data, 14)[0]) * bps
            put(os.path.join(corpus, "fatboot"), name + "-fat", bytes([0]) + data[fat:fat + 512])
        if "fatentries" in targets:
            if exfat:
                heap, root = struct.unpack_from("<II", data, 0x58)[0], struct.unpack_from("<I", data, 0x60)[0]
                at = heap * bps + (root - 2) * 4096
                put(os.path.join(corpus, "fatentries"), name, bytes([0x44]) + data[at:at + 4096])
            else:
                b = data
                res, nfats = struct.unpack_from("<H", b, 14)[0], b[16]
                rootent, spf16 = struct.unpack_from("<H", b, 17)[0], struct.unpack_from("<H", b, 22)[0]
                spf = spf16 or struct.unpack_from("<I", b, 36)[0]
                if rootent:
                    at = (res + nfats * spf) * 512
                    n = rootent * 32
                else:
                    at = (res + nfats * spf) * 512 + (struct.unpack_from("<I", b, 44)[0] - 2) * 512 * b[13]
                    n = 512 * b[13]
                put(os.path.join(corpus, "fatentries"), name, bytes([0x0C]) + b[at:at + min(n, 4096)])
        header = bytes([1 if exfat else 0]) + bytes(15)
        for target in IMAGE_TARGETS:
            if target in targets:
                put(os.path.join(corpus, target), name, header + records([data[:MAX_IMAGE]]))


main()
