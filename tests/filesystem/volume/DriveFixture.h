#pragma once
// Points this thread's drive list at a recorded lsblk output and a GVFS folder.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "support/TempDir.h"

namespace quillo::test {

// A system disk at "/", a card labelled CARD, a card whose volume id needs
// escaping, and a fixed data disk.
inline constexpr const char* machineLsblk = R"({"blockdevices": [
  {"name": "sda", "type": "disk", "serial": "S1", "children": [
    {"name": "sda1", "type": "part", "mountpoint": "/", "uuid": "root-uuid"}]},
  {"name": "sdb", "type": "disk", "model": "Card Reader", "serial": "CR1", "children": [
    {"name": "sdb1", "type": "part", "mountpoint": "/media/u/CARD", "uuid": "ABCD-1234", "label": "CARD"}]},
  {"name": "sdd", "type": "disk", "model": "SD Card", "serial": "CR2", "children": [
    {"name": "sdd1", "type": "part", "mountpoint": "/media/u/My Card", "uuid": "my vol/1", "label": "My Card"}]},
  {"name": "sdc", "type": "disk", "serial": "D1", "children": [
    {"name": "sdc1", "type": "part", "mountpoint": "/data", "uuid": "data-uuid"}]}
]})";

class DriveFixture : public testing::Test {
protected:
    // The list is read again now; handlers hear of a change. Polling stops
    // first, so that no poll still in flight reads the text while it changes
    // or stores the old list after the new one.
    void useDrives(std::string lsblk)
    {
        shutdownDriveWatcher();
        *m_lsblk = std::move(lsblk);
        setDriveSources(DriveSources{[text = m_lsblk] { return CommandResult{0, *text}; }, m_gvfs.path()});
        refreshDrivesNow();
    }
    std::filesystem::path gvfsFolder() const { return m_gvfs.path(); }

private:
    std::shared_ptr<std::string> m_lsblk = std::make_shared<std::string>();
    TempDir m_gvfs;
};

} // namespace quillo::test
