// The mount table as the kit reads it to tell whether the application lies
// on a read-only volume, without asking the volume: each line's point and
// read-only options, and the mount that holds a path.
#include "kit/linux/mount_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/mounts.h"

namespace {

TEST(MountInfoTest, ReadsEachLinesPointAndWhetherItIsReadOnly) {
  const auto mounts = keepalive::mount_info::parse(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      // Its own options say ro: a bind mount made read-only.
      "30 22 8:1 /srv /srv/ro ro,relatime shared:5 - ext4 /dev/sda1 rw\n"
      // The super block is read-only: a disk image, whatever the mount says.
      "40 22 7:0 / /media/Disk\\040Image rw,nosuid - iso9660 /dev/loop0 ro\n"
      // No optional fields at all, and a tab, a backslash escaped.
      "41 22 0:45 / /a\\011b\\134c rw - tmpfs tmpfs rw,size=8k\n"
      // Not of the form: too few fields, no separator, a relative point.
      "garbage\n"
      "50 22 0:46 / /no/separator rw shared:9 tmpfs tmpfs rw\n"
      "51 22 0:47 / relative rw - tmpfs tmpfs rw\n"
      "52 22 0:48 / /trailing/ rw master:3 propagate_from:2 - tmpfs t ro");
  ASSERT_EQ(mounts.size(), 5u);
  const std::pair<const char*, bool> expected[] = {{"/", false},
                                                   {"/srv/ro", true},
                                                   {"/media/Disk Image", true},
                                                   {"/a\tb\\c", false},
                                                   {"/trailing", true}};
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    EXPECT_EQ(mounts[i].point, expected[i].first);
    EXPECT_EQ(mounts[i].readOnly, expected[i].second) << mounts[i].point;
  }
}

TEST(MountInfoTest, TheMountThatHoldsAPathIsItsLongestFolderLastMounted) {
  const std::vector<base::Mount> mounts = {{"/", false},
                                           {"/media/image", true},
                                           {"/media/image", false},
                                           {"/opt", true}};
  const struct {
    const char* path;
    std::optional<std::string> point;
    bool readOnly;
  } cases[] = {
      {"/home/user/Editor.app", "/", false},
      // Mounted over: the later mount is the one seen there.
      {"/media/image/Editor.app", "/media/image", false},
      {"/media/image", "/media/image", false},
      // By whole names: /media/images is not under /media/image.
      {"/media/images/Editor.app", "/", false},
      {"/opt/Editor.app/Contents", "/opt", true},
      {"relative/Editor.app", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto mount = base::mountHolding(mounts, c.path);
    ASSERT_EQ(mount.has_value(), c.point.has_value());
    if (mount) {
      EXPECT_EQ(mount->point, *c.point);
      EXPECT_EQ(mount->readOnly, c.readOnly);
    }
  }
}

TEST(MountInfoTest, ThisProcessHasAMountTable) {
  const auto mounts = keepalive::mount_info::current();
  ASSERT_FALSE(mounts.empty());
  EXPECT_TRUE(base::mountHolding(mounts, "/"));
}

}  // namespace
