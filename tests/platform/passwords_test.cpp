// passwords_test.cpp - mg_modify_passwords_file on a file with lines of every kind.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "files.hpp"
#include "mongoose.h"

namespace {

namespace fs = std::filesystem;

// MD5 of "ann:realm:one" and "dan:realm:two".
constexpr const char* ANN_ONE = "ann:realm:96afd22babd573dbc109e155bc91e3d2";
constexpr const char* DAN_TWO = "dan:realm:f9b267c1631fee993655c74e8b519d42";

TEST(MongoosePasswords, EditKeepsEveryOtherLineInPlace) {
  const fs::path dir = test_support::temp_dir("passwords");
  const fs::path file = dir / "htdigest";
  // Each of these lines misses the ann entry of realm by a little: annie and realmx only begin
  // with the right text, and the others are a comment, a blank line, a line without fields and
  // another realm. A match by prefix would change one of them.
  const std::string others =
      "# users of the site\n"
      "\n"
      "annie:realm:h1\n"
      "ann:realmx:h2\n"
      "not an entry\n"
      "ann:other:h3\n";
  // The entry to replace ends in CRLF and the last line has no newline; the edit writes a plain
  // newline for the first and leaves the second as it is.
  std::ofstream(file, std::ios::binary) << others << "ann:realm:old\r\ncarl:realm:h4";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  EXPECT_EQ(mg_modify_passwords_file(file.c_str(), "realm", "ann", "one"), 1);
  EXPECT_EQ(test_support::read_file(file), others + ANN_ONE + "\ncarl:realm:h4");
  // Adding dan has to end carl's unterminated line first, or the two entries would run together.
  EXPECT_EQ(mg_modify_passwords_file(file.c_str(), "realm", "dan", "two"), 1);
  EXPECT_EQ(test_support::read_file(file), others + ANN_ONE + "\ncarl:realm:h4\n" + DAN_TWO + "\n");
  // A null and an empty password both delete, and deleting a user who has no entry still returns
  // 1.
  EXPECT_EQ(mg_modify_passwords_file(file.c_str(), "realm", "carl", nullptr), 1);
  EXPECT_EQ(mg_modify_passwords_file(file.c_str(), "realm", "nobody", ""), 1);
  EXPECT_EQ(test_support::read_file(file), others + ANN_ONE + "\n" + DAN_TWO + "\n");

  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // One directory entry means that no temporary file stays beside the edited one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
