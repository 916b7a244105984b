#include "platform/mountinfo.h"

#include <gtest/gtest.h>

namespace orvo::platform {
namespace {

TEST(Mountinfo, ParsesFieldsEscapesAndOptionalTags) {
  const std::string_view text =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "40 22 8:17 / /media/ann/My\\040Card rw,nosuid shared:20 master:3 - vfat /dev/sdb1 rw\n"
      "41 22 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
      "garbage line\n"
      "42 22 0:51 / /run/media/ann/back\\134slash rw - fuse.sshfs ann@host: rw";
  const auto entries = parse_mountinfo(text);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].fs_type, "ext4");
  EXPECT_EQ(entries[1].mount_point, "/media/ann/My Card");
  EXPECT_EQ(entries[1].fs_type, "vfat");
  EXPECT_EQ(entries[1].source, "/dev/sdb1");
  EXPECT_EQ(entries[2].fs_type, "nfs4");
  EXPECT_EQ(entries[3].mount_point, "/run/media/ann/back\\slash");
}

TEST(Mountinfo, NetworkTypes) {
  for (std::string_view t : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs"}) EXPECT_TRUE(is_network_fs_type(t)) << t;
  for (std::string_view t : {"ext4", "vfat", "fuse", "tmpfs", "nfsd", ""}) EXPECT_FALSE(is_network_fs_type(t)) << t;
}

TEST(Mountinfo, ReadsThisProcess) {
  auto entries = read_mountinfo();
  ASSERT_TRUE(entries);
  EXPECT_FALSE(entries->empty());
}

}  // namespace
}  // namespace orvo::platform
