// The saved QoS record files. So that a crash or a killed process loses no room report, every
// joined room saves its packed room unit and the engine unit, each one Kqos package of at most
// kKqosPackageBytes, in the records folder ("NimvoiceKqos" in the base folder):
//
//   "Room_<room name>.ordl"  the room link unit of one room (the name encoded, below)
//   "Kiv.ordl"               the engine unit of the last save of any room
//
// The next start takes the files of the earlier run (TakeSavedRecords), sends each once and
// deletes it. A room name becomes a file name only encoded: letters, digits, "-" and "_" stay,
// every other byte is written as "%XX", so no name can leave the folder or collide with the
// engine file; a long name is cut and ends with a hash of the whole name. A record is written to
// "<file>.tmp" (never through a link) and renamed over the file, so a crash mid-write leaves the
// last whole record or a temporary that is never sent.
//
// All of it runs on the room task thread; every failure is logged and otherwise ignored.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zorvan {
namespace kqos_files {

constexpr int kMaxSavedFiles = 20;  // sent at a start; further files are deleted unsent
extern const char* const kEngineFile;  // "Kiv"

// The records folder of the report context, created when missing; empty when the context names
// none or it cannot be created (logged).
std::string QosFolderPath();
// "Room_" and the encoded room name (without ".ordl").
std::string RoomFileName(const std::string& roomName);
// folder + "/" + name + ".ordl".
std::string FilePath(const std::string& folder, const std::string& name);
bool FileExists(const std::string& folder, const std::string& name);

// Writes the bytes as the record file `name`; false (nothing changed) when it could not.
bool SaveKqos(const std::string& folder, const std::string& name, const uint8_t* bytes, uint32_t length);
// Deletes a record file (logged either way); false when it was not there or not deleted.
bool RemoveFile(const std::string& path);

// One saved file of an earlier run, read whole.
struct SavedRecord {
  std::string path;
  std::string bytes;
};

// The saved files of the folder of the report context: false (nothing done) when the context
// names no folder or it is missing and cannot be made. Otherwise the first kMaxSavedFiles files
// ending in ".ordl", in directory order, are read into `out` (an empty one, or one larger than
// one record, is refused and left out) and deleted; further ones are deleted unread, and so are
// leftover temporaries.
bool TakeSavedRecords(std::vector<SavedRecord>* out);

}  // namespace kqos_files
}  // namespace zorvan
