// The replacement rules driven through an in-memory file system, one row per
// situation: what open() and commit() report, what is on the disk after,
// the failure's words, and that no temporary file is left behind or was
// created unguarded.
#include "vestrel/replace_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fake_os.h"

namespace vestrel {
namespace {

using fake::Entry;
using fake::FakeOs;

// Drives ReplacementFile over FakeOs and compares the whole disk afterwards with an expected
// listing. A test lays out standard_disk, then may change entries, make a step fail, or arm a swap
// that strikes just before a named step; opening follows, and commit() in most cases if that
// succeeded. The usual path creates a temporary beside the target, writes and closes it and
// renames it over the target. Where certain failures rule that out, or the target is a device, the
// target itself is opened and written in place. The FakeOs counters show which path was taken when
// the disk alone cannot.
constexpr char kNew[] = "new header";
// 38 bytes against the 10 of kNew, so writing in place leaves 28 old bytes behind until the file
// is truncated: after the write alone it reads "new headerder, longer than the new one".
constexpr char kLongOld[] = "an old header, longer than the new one";

// The name tried at |attempt|, counted from 0, in the target's own directory: attempt 3 gives
// "dir/.vestrel-4242-3.tmp".
std::string temporary_name(int attempt) {
  return "dir/.vestrel-" + std::to_string(FakeOs::kPid) + "-" + std::to_string(attempt) + ".tmp";
}

// dir/ holding id.h ("old"), as before every row.
void standard_disk(FakeOs& os) {
  os.add_directory("dir");
  os.add_file("dir/id.h", "old");
}

// tmp/, owned by root: a sticky directory everyone may write unless not
// |shared|.
void root_tmp(FakeOs& os, bool shared) {
  os.add_directory("tmp");
  // Neither the run's own user, 1000 in the rows below, nor the stranger 65534, so the rows can
  // tell the directory's owner from both.
  os.entries["tmp"].owner = 0;
  os.entries["tmp"].shared = shared;
}

// That directory holding a link to dir/id.h owned by |link_owner|.
std::function<void(FakeOs&)> shared_link(std::int64_t link_owner, bool shared = true) {
  // Captures copies, since the setup runs from the table after this function has returned. The
  // link names "/dir/id.h", which the fake keeps apart from the "dir/id.h" of standard_disk; the
  // relative one must still hold "old" after these rows.
  return [=](FakeOs& os) {
    root_tmp(os, shared);
    os.add_link("tmp/id.h", "/dir/id.h");
    os.entries["tmp/id.h"].owner = link_owner;
    os.add_directory("/dir");
    os.add_file("/dir/id.h", "old");
  };
}

// The same directory holding a file tmp/id.h ("old") of |owner|'s, or a
// pipe of theirs.
std::function<void(FakeOs&)> shared_file(std::int64_t owner, bool shared = true, bool pipe = false) {
  return [=](FakeOs& os) {
    root_tmp(os, shared);
    os.add_file("tmp/id.h", "old");
    os.entries["tmp/id.h"].owner = owner;
    if (pipe) os.entries["tmp/id.h"].kind = FileKind::kOther;
  };
}

// A swap another user makes just before the step |before|: the swap
// |what| and, where the run could have been sent there, /secret/id.h
// ("secret"), which must stay as it is.
std::function<void(FakeOs&)> swapped(const char* before, std::function<void(FakeOs&)> what,
                                     std::function<void(FakeOs&)> more = nullptr) {
  return [=](FakeOs& os) {
    os.add_directory("/secret");
    os.add_file("/secret/id.h", "secret");
    // The row's own setup runs now; |what| runs later, when the fake reaches the step, and so may
    // move or erase what |more| has added.
    if (more) more(os);
    os.swap_before = before;
    os.swap = what;
  };
}

// The file at |path| replaced by one holding |contents| that has the same
// inode number on another device: only the pair tells them apart.
std::function<void(FakeOs&)> same_inode_elsewhere(const std::string& path, std::string contents) {
  return [=](FakeOs& os) {
    const std::uint64_t inode = os.entries.at(path).inode;
    os.entries.erase(path);
    os.add_file(path, contents);
    os.entries[path].inode = inode;
    os.entries[path].device = 2;
  };
}

// One situation and what must be true after it. A row whose |opens| is false does not reach
// commit(), so its |commits| is not looked at. |renames| tells the two paths apart where the disk
// ends up the same: 1 when a temporary replaced the target, 0 when it was written in place or the
// rename failed.
struct Row {
  const char* name;
  std::function<void(FakeOs&)> setup;  // on top of the standard disk
  std::string path;
  bool opens;
  bool commits;
  std::string listing;  // the whole disk after
  int renames;
  std::string failure;  // ReplacementFile::failure() after
};

TEST(ReplacementFile, Table) {
  // The listing of dir/ holding the first |stale| temporary names, left by
  // earlier runs, and id.h.
  const auto stale_listing = [](int stale, const std::string& id_h) {
    // A map puts the lines in the order of their text, as the listing has them: number 10 comes
    // after 1 and before 2, and the temporaries come before id.h, since '.' sorts before 'i'.
    std::map<std::string, std::string> lines = {{"dir", "<dir>"}, {"dir/id.h", id_h}};
    for (int i = 0; i < stale; ++i) lines[temporary_name(i)] = "stale";
    std::string out;
    for (const auto& [path, what] : lines) out += path + ": " + what + "\n";
    return out;
  };
  const auto with_stale = [](int count) {
    return [count](FakeOs& os) {
      // Takes the names from 0 up to count - 1, so the first free attempt is number |count|.
      for (int i = 0; i < count; ++i) os.add_file(temporary_name(i), "stale");
    };
  };
  const auto none = [](FakeOs&) {};
  // The directory takes no new file, and id.h holds |old|: written in place.
  const auto in_place = [](std::string old, std::function<void(FakeOs&)> more = nullptr) {
    return [=](FakeOs& os) {
      os.create_error = FileError::kAccessDenied;
      os.entries["dir/id.h"].contents = old;
      // Runs last, so a row can replace the error set above, as the one for creation not permitted
      // does.
      if (more) more(os);
    };
  };
  const std::string untouched = "dir: <dir>\ndir/id.h: old\n";
  const std::string replaced = "dir: <dir>\ndir/id.h: new header\n";
  const std::string shared_untouched = "/dir: <dir>\n/dir/id.h: old\n" + untouched;
  const std::string shared_replaced = "/dir: <dir>\n/dir/id.h: new header\n" + untouched;
  // The link itself remains in the listing whether it was followed or refused; only the file it
  // points to may change.
  const auto link_lines = [](std::int64_t) { return std::string("tmp: <dir>\ntmp/id.h: -> /dir/id.h\n"); };
  const std::string secret = "/secret: <dir>\n/secret/id.h: secret\n";
  const std::string planted = "open tmp/id.h: another user's file in a sticky directory everyone may write";
  const auto tmp_lines = [&](const std::string& id_h) {
    return untouched + "tmp: <dir>\ntmp/id.h: " + id_h + "\n";
  };
  // The name swapped for a link to /secret/id.h.
  const auto link_to_secret = [](FakeOs& os) {
    os.entries.erase("dir/id.h");
    os.add_link("dir/id.h", "/secret/id.h");
  };

  // Which failure leads to the in-place path matters. Creation denied or not permitted does so
  // only if the target exists; a temporary name that is too long does so even for a new file, as
  // the target's own name can still be accepted; a full disk refuses at open(). A rename that is
  // not permitted falls back to an existing target, while one that is denied fails and keeps the
  // old file. In place, a failed write is not undone: with room for 4 bytes, "new " stays over the
  // first 4 old ones.
  const Row rows[] = {
      {"replaces an existing file", none, "dir/id.h", true, true, replaced, 1, ""},
      {"creates a new file", none, "dir/new.h", true, true,
       "dir: <dir>\ndir/id.h: old\ndir/new.h: new header\n", 1, ""},
      {"a bare name in the current directory", [](FakeOs& os) { os.add_file("top.h", "old"); }, "top.h", true,
       true, "dir: <dir>\ndir/id.h: old\ntop.h: new header\n", 1, ""},
      {"create denied: the existing target is written in place", in_place("old"), "dir/id.h", true, true,
       replaced, 0, ""},
      {"in place over a longer file: cut to the new length", in_place(kLongOld), "dir/id.h", true, true,
       replaced, 0, ""},
      {"in place, the first write fails: every old byte stays",
       in_place(kLongOld, [](FakeOs& os) { os.space = 0; }), "dir/id.h", true, false,
       std::string("dir: <dir>\ndir/id.h: ") + kLongOld + "\n", 0, "write dir/id.h: no space"},
      {"in place, a write fails part-way: what was written stays (cannot be undone)",
       in_place(kLongOld, [](FakeOs& os) { os.space = 4; }), "dir/id.h", true, false,
       "dir: <dir>\ndir/id.h: new ld header, longer than the new one\n", 0, "write dir/id.h: no space"},
      {"in place, the truncation fails",
       in_place(kLongOld, [](FakeOs& os) { os.truncate_error = FileError::kOther; }), "dir/id.h", true, false,
       "dir: <dir>\ndir/id.h: new headerder, longer than the new one\n", 0, "truncate dir/id.h: other"},
      {"in place, the close fails", in_place("old", [](FakeOs& os) { os.close_error = FileError::kNoSpace; }),
       "dir/id.h", true, false, replaced, 0, "close dir/id.h: no space"},
      {"create denied and no target: refused", [](FakeOs& os) { os.create_error = FileError::kAccessDenied; },
       "dir/new.h", false, false, untouched, 0, "create dir/.vestrel-4242-0.tmp: access denied"},
      {"create not permitted: in place too",
       in_place("old", [](FakeOs& os) { os.create_error = FileError::kNotPermitted; }), "dir/id.h", true,
       true, replaced, 0, ""},
      {"create fails, disk full: refused", [](FakeOs& os) { os.create_error = FileError::kNoSpace; },
       "dir/id.h", false, false, untouched, 0, "create dir/.vestrel-4242-0.tmp: no space"},
      {"temporary name too long: written in place",
       [](FakeOs& os) { os.create_error = FileError::kNameTooLong; }, "dir/id.h", true, true, replaced, 0,
       ""},
      {"temporary name too long and no target: created in place",
       [](FakeOs& os) { os.create_error = FileError::kNameTooLong; }, "dir/new.h", true, true,
       "dir: <dir>\ndir/id.h: old\ndir/new.h: new header\n", 0, ""},
      {"created in place, then the write fails: removed again",
       [](FakeOs& os) {
         // The file did not exist before this run, so a partial one is removed again; a target
         // that was there is left with what was written. Here 3 of the 10 bytes fit.
         os.create_error = FileError::kNameTooLong;
         os.space = 3;
       },
       "dir/new.h", true, false, untouched, 0, "write dir/new.h: no space"},
      {"every temporary name taken: refused, the stale files kept", with_stale(kTemporaryNameAttempts),
       "dir/id.h", false, false, stale_listing(kTemporaryNameAttempts, "old"), 0,
       "create dir/.vestrel-4242-99.tmp: exists"},
      {"all but the last temporary name taken", with_stale(kTemporaryNameAttempts - 1), "dir/id.h", true,
       true, stale_listing(kTemporaryNameAttempts - 1, kNew), 1, ""},
      {"write fails part-way", [](FakeOs& os) { os.space = 4; }, "dir/id.h", true, false, untouched, 0,
       "write dir/.vestrel-4242-0.tmp: no space"},
      {"close fails", [](FakeOs& os) { os.close_error = FileError::kNoSpace; }, "dir/id.h", true, false,
       untouched, 0, "close dir/.vestrel-4242-0.tmp: no space"},
      {"rename fails", [](FakeOs& os) { os.rename_error = FileError::kAccessDenied; }, "dir/id.h", true,
       false, untouched, 0, "rename dir/.vestrel-4242-0.tmp -> dir/id.h: access denied"},
      {"rename not permitted (a sticky directory keeps the file): written in place",
       [](FakeOs& os) {
         // By now the temporary holds the header; it must be removed and the target opened and
         // written instead. The longer old contents show that the target is also cut to 10 bytes.
         os.rename_error = FileError::kNotPermitted;
         os.entries["dir/id.h"].contents = kLongOld;
       },
       "dir/id.h", true, true, replaced, 0, ""},
      {"rename not permitted, then the in-place write fails: what it wrote stays",
       [](FakeOs& os) {
         os.rename_error = FileError::kNotPermitted;
         // All 10 bytes go over the 3 of "old" before the truncation fails, so the disk looks
         // replaced although commit() reports failure.
         os.truncate_error = FileError::kOther;
       },
       "dir/id.h", true, false, replaced, 0, "truncate dir/id.h: other"},
      {"rename not permitted and no target: refused",
       [](FakeOs& os) { os.rename_error = FileError::kNotPermitted; }, "dir/new.h", true, false, untouched, 0,
       "rename dir/.vestrel-4242-0.tmp -> dir/new.h: not permitted"},
      {"a device is written in place", [](FakeOs& os) { os.add_device("dev"); }, "dev", true, true,
       "dev: <device> new header\n" + untouched, 0, ""},
      {"a device that is read-only: refused",
       [](FakeOs& os) {
         os.add_device("dev");
         os.entries["dev"].read_only = true;
       },
       "dev", false, false, "dev: <device> \n" + untouched, 0, "open dev: the file is read-only"},
      {"a link is followed and stays", [](FakeOs& os) { os.add_link("dir/link.h", "id.h"); }, "dir/link.h",
       true, true, "dir: <dir>\ndir/id.h: new header\ndir/link.h: -> id.h\n", 1, ""},
      {"a link upwards is read from its own directory",
       [](FakeOs& os) {
         os.add_directory("dir/sub");
         // Read from dir/sub, "../id.h" is dir/id.h; read from the current directory it would lead
         // out of the disk laid out here.
         os.add_link("dir/sub/link.h", "../id.h");
       },
       "dir/sub/link.h", true, true,
       "dir: <dir>\ndir/id.h: new header\ndir/sub: <dir>\ndir/sub/link.h: -> ../id.h\n", 1, ""},
      {"a dangling link names the file to create", [](FakeOs& os) { os.add_link("dir/link.h", "made.h"); },
       "dir/link.h", true, true, "dir: <dir>\ndir/id.h: old\ndir/link.h: -> made.h\ndir/made.h: new header\n",
       1, ""},
      {"a link to a name ending in a separator: refused",
       [](FakeOs& os) { os.add_link("dir/l", "nowhere/"); }, "dir/l", false, false,
       "dir: <dir>\ndir/id.h: old\ndir/l: -> nowhere/\n", 0, "resolve dir/l: other"},
      {"another user's link in a shared sticky directory: refused", shared_link(65534), "tmp/id.h", false,
       false, shared_untouched + link_lines(0), 0,
       "follow link tmp/id.h: another user's link in a sticky directory everyone may write"},
      {"the user's own link there: followed", shared_link(1000), "tmp/id.h", true, true,
       shared_replaced + link_lines(0), 1, ""},
      {"the directory owner's link there: followed", shared_link(0), "tmp/id.h", true, true,
       shared_replaced + link_lines(0), 1, ""},
      {"another user's link in an ordinary directory: followed", shared_link(65534, false), "tmp/id.h", true,
       true, shared_replaced + link_lines(0), 1, ""},
      {"another user's file in a shared sticky directory: refused, untouched", shared_file(65534), "tmp/id.h",
       false, false, tmp_lines("old"), 0, planted},
      {"another user's pipe there: refused", shared_file(65534, true, true), "tmp/id.h", false, false,
       untouched + "tmp: <dir>\ntmp/id.h: <device> old\n", 0, planted},
      {"the user's own file there: replaced", shared_file(1000), "tmp/id.h", true, true, tmp_lines(kNew), 1,
       ""},
      {"the directory owner's file there: replaced", shared_file(0), "tmp/id.h", true, true, tmp_lines(kNew),
       1, ""},
      {"another user's file in an ordinary directory: replaced", shared_file(65534, false), "tmp/id.h", true,
       true, tmp_lines(kNew), 1, ""},
      {"a pipe no one reads: refused at once",
       [](FakeOs& os) {
         os.add_device("dev");
         os.entries["dev"].no_reader = true;
       },
       "dev", false, false, "dev: <device> \n" + untouched, 0, "open dev: other"},
      {"swapped for another file before the in-place open: refused, neither written",
       swapped(
           "open",
           [](FakeOs& os) {
             // Moved and not erased, so the listing can show that the file inspected still holds
             // "old" and that the newcomer was not written either.
             os.move("dir/id.h", "dir/was.h");
             os.add_file("dir/id.h", "another");
           },
           in_place("old")),
       "dir/id.h", false, false, secret + "dir: <dir>\ndir/id.h: another\ndir/was.h: old\n", 0,
       "open dir/id.h: the file changed while it was being opened"},
      {"swapped before the in-place open for the same inode number on another device: refused",
       swapped("open", same_inode_elsewhere("dir/id.h", "another"), in_place("old")), "dir/id.h", false,
       false, secret + "dir: <dir>\ndir/id.h: another\n", 0,
       "open dir/id.h: the file changed while it was being opened"},
      {"swapped for a link before the in-place open: not followed",
       swapped("open", link_to_secret, in_place("old")), "dir/id.h", false, false,
       secret + "dir: <dir>\ndir/id.h: -> /secret/id.h\n", 0, "open dir/id.h: other"},
      {"a device swapped for a link before its open: not followed",
       swapped(
           "open",
           [](FakeOs& os) {
             os.entries.erase("dev");
             os.add_link("dev", "/secret/id.h");
           },
           [](FakeOs& os) { os.add_device("dev"); }),
       "dev", false, false, secret + "dev: -> /secret/id.h\n" + untouched, 0, "open dev: other"},
      {"swapped for a link before the rename: the link is replaced, not followed",
       swapped("rename", link_to_secret), "dir/id.h", true, true, secret + replaced, 1, ""},
      {"the directory swapped for a link after the walk: the header lands in the directory checked",
       swapped("create",
               [](FakeOs& os) {
                 // The temporary is created and renamed in the directory opened during the walk,
                 // not by the path again. That directory is now called "moved", so the header ends
                 // up in moved/id.h and the link to /secret is not entered.
                 os.move("dir", "moved");
                 os.add_link("dir", "/secret");
               }),
       "dir/id.h", true, true, secret + "dir: -> /secret\nmoved: <dir>\nmoved/id.h: new header\n", 1, ""},
      {"read-only: refused", [](FakeOs& os) { os.entries["dir/id.h"].read_only = true; }, "dir/id.h", false,
       false, untouched, 0, "open dir/id.h: the file is read-only"},
      {"a directory: refused", none, "dir", false, false, untouched, 0, "open dir: it is a directory"},
      {"a missing directory: refused", none, "nodir/id.h", false, false, untouched, 0,
       "resolve nodir/id.h: other"},
      {"an empty path: refused", none, "", false, false, untouched, 0, "open : the path is empty"},
      {"a trailing separator: refused", none, "dir/id.h/", false, false, untouched, 0,
       "open dir/id.h/: the path names a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeOs os;
    standard_disk(os);
    row.setup(os);
    {
      // Destroyed at the end of this block, before the disk is compared, so the listing, open
      // files and guard also cover what the destructor cleans up.
      ReplacementFile file(os.file_system());
      const bool opened = file.open(row.path);
      EXPECT_EQ(opened, row.opens);
      if (opened) {
        EXPECT_EQ(file.commit(kNew), row.commits);
      }
      // Compared for rows that succeed as well: there it must be empty, also when a first attempt
      // failed and the in-place path then worked.
      EXPECT_EQ(file.failure(), row.failure);
    }
    EXPECT_EQ(os.listing(), row.listing);
    EXPECT_EQ(os.renames, row.renames);
    EXPECT_TRUE(os.open_files.empty()) << "a file left open";
    EXPECT_EQ(os.guarded, "") << "the interrupt guard left on";
    EXPECT_EQ(os.unguarded_creates, 0) << "a file created before its guard";
  }
}

// Nothing reaches the target before commit(): a run that fails between the
// two (no randomness for the GUID) leaves every old byte, also in place.
TEST(ReplacementFile, DroppedBeforeCommitLeavesTheTargetAndNoTemporary) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "replacing");
    FakeOs os;
    standard_disk(os);
    os.entries["dir/id.h"].contents = kLongOld;
    if (in_place) os.create_error = FileError::kAccessDenied;
    {
      ReplacementFile file(os.file_system());
      ASSERT_TRUE(file.open("dir/id.h"));
      // Between open() and commit() the guard holds the name of the temporary, so that an
      // interrupt can remove it. In place it is empty: the target was there before the run and
      // must not be removed.
      EXPECT_EQ(os.guarded, in_place ? "" : temporary_name(0));
      EXPECT_EQ(os.entries.count(temporary_name(0)), in_place ? 0u : 1u);
      // Opening in place must not truncate: the old header is cut only once the new one has been
      // written.
      EXPECT_EQ(os.entries.at("dir/id.h").contents, kLongOld);
    }
    // The destructor alone has cleaned up here, since commit() was not called: the temporary is
    // gone and its name no longer guarded.
    EXPECT_EQ(os.listing(), std::string("dir: <dir>\ndir/id.h: ") + kLongOld + "\n");
    EXPECT_EQ(os.guarded, "");
    EXPECT_TRUE(os.open_files.empty());
  }
}

// Under SOURCE_DATE_EPOCH: a target that already holds the header is left
// alone; one byte apart, it is replaced; read-only, it is refused whatever
// it holds.
TEST(ReplacementFile, UnlessHolding) {
  // open_unless_holding() succeeds for an identical writable target, and commit() then reports
  // success with no write or rename. The near misses catch shortcuts: "new headex" has the right
  // length of 10, the 11-byte row begins with the whole header, and the 9-byte row is a beginning
  // of it.
  const struct {
    const char* name;
    std::string held;
    bool read_only;
    bool in_place;
    bool opens;
    int writes;
    int renames;
    std::string after;
  } rows[] = {
      {"identical: untouched", kNew, false, false, true, 0, 0, kNew},
      {"identical, in place: untouched", kNew, false, true, true, 0, 0, kNew},
      {"one byte differs: replaced", "new headex", false, false, true, 1, 1, kNew},
      {"a byte more: replaced", std::string(kNew) + "\n", false, false, true, 1, 1, kNew},
      {"a byte less: replaced", "new heade", false, false, true, 1, 1, kNew},
      {"identical but read-only: refused", kNew, true, false, false, 0, 0, kNew},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeOs os;
    standard_disk(os);
    os.entries["dir/id.h"].contents = row.held;
    os.entries["dir/id.h"].read_only = row.read_only;
    if (row.in_place) os.create_error = FileError::kAccessDenied;
    {
      ReplacementFile file(os.file_system());
      ASSERT_EQ(file.open_unless_holding("dir/id.h", kNew), row.opens);
      if (row.opens) {
        EXPECT_TRUE(file.commit(kNew));
      }
    }
    // An identical target looks the same on the disk whether left alone or written anew; only
    // these counters tell.
    EXPECT_EQ(os.writes, row.writes);
    EXPECT_EQ(os.renames, row.renames);
    EXPECT_EQ(os.listing(), "dir: <dir>\ndir/id.h: " + row.after + "\n");
    EXPECT_TRUE(os.open_files.empty());
  }
}

// A file that holds the new header but is not the one inspected (swapped
// in before the read) proves nothing about the target: it is replaced.
TEST(ReplacementFile, UnlessHoldingTrustsOnlyTheFileInspected) {
  const struct {
    const char* name;
    std::function<void(FakeOs&)> swap;
  } rows[] = {
      {"another file",
       [](FakeOs& os) {
         os.entries.erase("dir/id.h");
         os.add_file("dir/id.h", kNew);
       }},
      {"the same inode number on another device", same_inode_elsewhere("dir/id.h", kNew)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeOs os;
    standard_disk(os);
    // Strikes after the target was inspected and before its contents are read, so the bytes read
    // belong to a file other than the one inspected.
    os.swap_before = "read";
    os.swap = row.swap;
    {
      ReplacementFile file(os.file_system());
      ASSERT_TRUE(file.open_unless_holding("dir/id.h", kNew));
      EXPECT_TRUE(file.commit(kNew));
    }
    // The swapped-in file already holds kNew, so the listing would be right even if the
    // replacement were skipped. One write and one rename prove that it took place.
    EXPECT_EQ(os.writes, 1);
    EXPECT_EQ(os.renames, 1);
    EXPECT_EQ(os.listing(), std::string("dir: <dir>\ndir/id.h: ") + kNew + "\n");
  }
}

TEST(ReplacementFile, KeepsModeOwnerAndGroupOfTheFileItReplaces) {
  FakeOs os;
  standard_disk(os);
  Entry& old = os.entries["dir/id.h"];
  old.mode = 0640;
  old.owner = 1234;
  old.group = 567;
  ReplacementFile file(os.file_system());
  ASSERT_TRUE(file.open("dir/id.h"));
  ASSERT_TRUE(file.commit(kNew));
  // Looked up again: the rename may have put another entry under this name, so |old| is not used
  // after commit().
  const Entry& now = os.entries.at("dir/id.h");
  EXPECT_EQ(now.mode, 0640u);
  EXPECT_EQ(now.owner, 1234);
  EXPECT_EQ(now.group, 567);
}

}  // namespace
}  // namespace vestrel
