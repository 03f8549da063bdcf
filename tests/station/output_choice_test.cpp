/*
 * Tests ChooseStationOutput, which takes the output that carries the lines now and three facts and
 * returns the output that should carry them. The facts read, by the case names, as whether the
 * primary is open, whether the primary answers, and whether the backup is open. An answering
 * primary always wins. Otherwise an open backup takes the lines, and with the backup closed an
 * open primary takes them. With both closed, the lines stay where they are.
 */
#include "station/output_choice.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace {

using Kind = StationOutputKind;

TEST(ChooseStationOutput, TheBackupOnlyWhileThePrimaryIsDownAndItIsOpen) {
  struct Case {
    const char* what;
    Kind current;
    StationOutputFacts facts;
    Kind chosen;
  };
  const Case cases[] = {
      {"a trusted primary keeps the lines", Kind::Primary, {true, true, true}, Kind::Primary},
      {"a trusted primary takes them back", Kind::Backup, {true, true, true}, Kind::Primary},
      // Before a connection in the background is made, nothing moves the lines.
      {"a trusted primary not open yet", Kind::Primary, {false, true, true}, Kind::Primary},
      {"a silent primary gives them to an open backup",
       Kind::Primary,
       {true, false, true},
       Kind::Backup},
      {"a lost primary gives them to an open backup",
       Kind::Primary,
       {false, false, true},
       Kind::Backup},
      {"a backup in use keeps them until the primary answers",
       Kind::Backup,
       {true, false, true},
       Kind::Backup},
      {"a closed backup does not take them", Kind::Primary, {true, false, false}, Kind::Primary},
      {"a lost backup gives them to an open primary",
       Kind::Backup,
       {true, false, false},
       Kind::Primary},
      {"both closed: they stay on the backup", Kind::Backup, {false, false, false}, Kind::Backup},
      {"both closed: they stay on the primary",
       Kind::Primary,
       {false, false, false},
       Kind::Primary},
  };
  // The choice depends only on its two arguments, so each row is checked on its own.
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseStationOutput(c.current, c.facts), c.chosen) << c.what;
  }
}

}  // namespace
}  // namespace talvero
