"""The unloader's file icons: icon groups 1 and 2, each with 32x32 images at
16 and 256 colours and a 16x16 image at 16 colours, read from the image's
resource section."""
import struct
import sys
import unittest

import winebench

RT_ICON, RT_GROUP_ICON = 3, 14


class Resources:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        sections, optional_size = struct.unpack_from("<2xH12xH", self.data, pe + 4)
        optional = pe + 24
        rsrc_rva = struct.unpack_from("<I", self.data, optional + 96 + 2 * 8)[0]  # resource directory
        self.sections = []
        for i in range(sections):
            va, raw_size, raw = struct.unpack_from("<4xIII", self.data, optional + optional_size + 40 * i + 8)
            self.sections.append((va, raw_size, raw))
        self.root = self.offset(rsrc_rva)

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("address %#x is in no section" % rva)

    def entries(self, directory):
        named, ids = struct.unpack_from("<12xHH", self.data, directory)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
            yield name, target

    def resources(self, kind):
        """{id: data} of every resource of one type (first language)."""
        found = {}
        for name, target in self.entries(self.root):
            if name != kind:
                continue
            for rid, sub in self.entries(self.root + (target & 0x7FFFFFFF)):
                _, leaf = next(self.entries(self.root + (sub & 0x7FFFFFFF)))
                rva, size = struct.unpack_from("<II", self.data, self.root + leaf)
                found[rid] = self.data[self.offset(rva):self.offset(rva) + size]
        return found


class FileIcons(unittest.TestCase):
    def test_two_icon_groups_with_three_images_each(self):
        res = Resources(winebench.bin_path("unloader.exe"))
        groups = res.resources(RT_GROUP_ICON)
        icons = res.resources(RT_ICON)
        self.assertEqual(sorted(groups), [1, 2])
        for gid, group in groups.items():
            with self.subTest(group=gid):
                count = struct.unpack_from("<4xH", group)[0]
                formats = []
                for i in range(count):
                    width, height, _, _, _, bpp, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
                    # The image itself says what it is: its bitmap header.
                    _, w, h2, _, bits = struct.unpack_from("<IiiHH", icons[icon_id])
                    self.assertEqual((w, h2 // 2, bits), (width, height, bpp))
                    formats.append((width, height, bpp))
                self.assertEqual(sorted(formats), [(16, 16, 4), (32, 32, 4), (32, 32, 8)])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
