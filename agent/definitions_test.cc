/*
 * Tests the loader that turns JSON table definitions into a `Definitions` value.
 * `ParseDefinitions` either fills each `TableDefinition` and its `ColumnDefinition`s, with derived
 * fields such as index depth, children and adders, or leaves a single-line message that starts
 * with the file name and the JSON path of the fault. Most tests start from `ValidDefinitions`,
 * change one thing through a lambda, dump the JSON back to text, and compare the message that
 * `Parse` returns. Other tests cover the parents-first table order, reading from disk with
 * `LoadDefinitionsFile`, and the built-in example from `BuiltinDefinitionsText` with its SNMP
 * roles.
 */
#include "definitions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvax/kx_host.h"

namespace kxagent {
namespace {

using Json = nlohmann::ordered_json;

// A small valid file: a RowStatus table with a child, used as the base the bad cases change.
Json ValidDefinitions() {
  // "tbl" is a status table: its RowStatus is column 3, its owner is column 2 (octets) and its
  // child size column is 4 (integer). Column 1 has range 0..10, yet its enumeration "yes" = -1 is
  // accepted; the range cases below report -11 as 11. "sub" is a child of "tbl", so each bad case
  // can break one rule by changing a single field.
  return Json::parse(R"({
    "tables": [
      {"command": "tbl", "description": "a table", "kind": "status", "oid": "1.3.6.1.4.1.99999.9.1",
       "status": {"column": 3, "style": "RowStatus"}, "owner_column": 2, "child_size_column": 4,
       "columns": [
         {"number": 1, "type": "integer", "range": [0, 10], "property": "alpha",
          "enums": {"on": 1, "off": 0, "yes": -1}},
         {"number": 2, "type": "octets"},
         {"number": 3, "type": "integer"},
         {"number": 4, "type": "integer"}
       ]},
      {"command": "sub", "kind": "child", "parent": "tbl", "oid": "1.3.6.1.4.1.99999.9.2",
       "columns": [{"number": 1, "type": "octets", "property": "gamma", "format": "hex"}]}
    ]
  })");
}

// Returns the loader's message, with "" meaning success. Callers that only check the message get a
// scratch `Definitions`, so passing no target never writes through a null pointer.
std::string Parse(const std::string& text, Definitions* defs = nullptr) {
  Definitions scratch;
  std::string error;
  bool ok = ParseDefinitions(text, "defs.json", defs ? defs : &scratch, &error);
  // The return value and the message must agree: success means an empty message, and failure means
  // a non-empty one.
  EXPECT_EQ(ok, error.empty()) << error;
  return error;
}

// Index depth adds one level per parent: "tbl" has depth 1 and its child "sub" has depth 2. A
// child has no status column, so it creates rows on the first set, while the status table does
// not.
TEST(DefinitionsTest, ValidBaseLoadsWithDerivedFields) {
  Definitions defs;
  ASSERT_EQ(Parse(ValidDefinitions().dump(), &defs), "");
  ASSERT_EQ(defs.tables.size(), 2u);
  const TableDefinition* tbl = defs.Find("tbl");
  const TableDefinition* sub = defs.Find("sub");
  ASSERT_TRUE(tbl && sub);
  EXPECT_EQ(tbl->indexDepth, 1u);
  EXPECT_EQ(sub->indexDepth, 2u);
  EXPECT_EQ(tbl->children, std::vector<std::string>{"sub"});
  EXPECT_TRUE(sub->createOnFirstSet);
  EXPECT_FALSE(tbl->createOnFirstSet);
  EXPECT_EQ(tbl->statusStyle, StatusStyle::kRowStatus);
  // An integer column with a property gets the integer adder, and all three enumeration names are
  // kept.
  EXPECT_EQ(tbl->columns[0].adder, Adder::kInt);
  EXPECT_EQ(tbl->columns[0].enums.size(), 3u);
  EXPECT_EQ(sub->columns[0].format, StringFormat::kHex);
}

// The file lists grandchild, child, parent; loading must still put each table after its parent and
// give "leaf" depth 3.
TEST(DefinitionsTest, ChildrenComeAfterTheirParentsWhateverTheFileOrder) {
  Json d = ValidDefinitions();
  Json grandchild = {{"command", "leaf"},
                     {"kind", "child"},
                     {"parent", "sub"},
                     {"oid", "1.3.6.1.4.1.99999.9.3"},
                     {"columns", {{{"number", 1}, {"type", "oid"}, {"property", "p"}}}}};
  // `d["tables"][1]` is "sub" and `d["tables"][0]` is "tbl", so the file order is leaf, sub, tbl.
  Json reordered = Json::array({grandchild, d["tables"][1], d["tables"][0]});
  d["tables"] = reordered;
  Definitions defs;
  ASSERT_EQ(Parse(d.dump(), &defs), "");
  ASSERT_EQ(defs.tables.size(), 3u);
  EXPECT_EQ(defs.tables[0].command, "tbl");
  EXPECT_EQ(defs.tables[1].command, "sub");
  EXPECT_EQ(defs.tables[2].command, "leaf");
  EXPECT_EQ(defs.tables[2].indexDepth, 3u);
}

// A default given as an enumeration name is stored as the number it stands for: "on" becomes the
// text "1".
TEST(DefinitionsTest, EncipheredColumnAndDefaults) {
  Json d = ValidDefinitions();
  d["tables"][1]["columns"].push_back(
      {{"number", 2}, {"type", "octets"}, {"enciphered", true}, {"property", "secret"}});
  d["tables"][0]["columns"][0]["default"] = "on";
  Definitions defs;
  ASSERT_EQ(Parse(d.dump(), &defs), "");
  EXPECT_TRUE(defs.Find("sub")->columns[1].enciphered);
  EXPECT_EQ(defs.Find("tbl")->columns[0].defaultText, "1");
}

TEST(DefinitionsTest, SyntaxErrorsNameLineAndColumn) {
  EXPECT_EQ(Parse("{\n  \"tables\": [\n    {\"command\": \"x\",,}\n  ]\n}\n"),
            "defs.json:3:21: bad JSON: syntax error while parsing object key - unexpected ','; "
            "expected string literal");
  // Empty input fails at 1:1, not with an exception or a message that has no position.
  EXPECT_EQ(Parse(""),
            "defs.json:1:1: bad JSON: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal");
  // Cutting the pretty-printed text in half leaves the exact position unknown, so only the prefix,
  // the marker and the single-line shape are checked.
  std::string truncated = ValidDefinitions().dump(2);
  truncated.resize(truncated.size() / 2);
  std::string error = Parse(truncated);
  EXPECT_EQ(error.rfind("defs.json:", 0), 0u) << error;
  EXPECT_NE(error.find(": bad JSON: "), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// The order is that of passes over the file that take every table whose parent is taken:
// a child listed before its parent waits for the next pass.
TEST(DefinitionsTest, ParentsFirstOrderKeepsFileOrderWithinEachPass) {
  // Trace of the passes over the file order c2, c1, tbl, d, sub. Pass one takes tbl, then d and
  // sub because tbl is already taken; c1 is skipped because tbl comes later in that pass. Pass two
  // takes c1, and c2 again waits because it is listed before c1. Pass three takes c2.
  Json d = ValidDefinitions();
  auto child = [](const char* command, const char* parent, const char* oid) {
    return Json{{"command", command},
                {"kind", "child"},
                {"parent", parent},
                {"oid", oid},
                {"columns", {{{"number", 1}, {"type", "integer"}, {"property", "p"}}}}};
  };
  d["tables"] = Json::array({child("c2", "c1", "1.3.6.1.4.1.99999.9.4"),
                             child("c1", "tbl", "1.3.6.1.4.1.99999.9.3"), d["tables"][0],
                             child("d", "tbl", "1.3.6.1.4.1.99999.9.5"), d["tables"][1]});
  Definitions defs;
  ASSERT_EQ(Parse(d.dump(), &defs), "");
  std::vector<std::string> order;
  for (const TableDefinition& t : defs.tables) order.push_back(t.command);
  EXPECT_EQ(order, (std::vector<std::string>{"tbl", "d", "sub", "c1", "c2"}));
  // The children of "tbl" follow the final table order, not the file order.
  EXPECT_EQ(defs.Find("tbl")->children, (std::vector<std::string>{"d", "sub", "c1"}));
  EXPECT_EQ(defs.Find("c2")->indexDepth, 3u);

  // An OID under two earlier ones names the earliest.
  Json overlap = ValidDefinitions();
  // The OID ending in 99999.9 is a prefix of both "tbl" (…9.1) and "sub" (…9.2). Only the first of
  // them, tables[0], is named.
  overlap["tables"].push_back(child("top", "tbl", "1.3.6.1.4.1.99999.9"));
  EXPECT_EQ(Parse(overlap.dump()),
            "defs.json: tables[2].oid: the OID 1.3.6.1.4.1.99999.9 overlaps the OID "
            "1.3.6.1.4.1.99999.9.1 of tables[0] (tbl)");
}

// An exponent past the double range makes the parser throw `out_of_range`. The loader must turn
// that into a positioned message too.
TEST(DefinitionsTest, NumbersBeyondADoubleAreRefusedWithTheirPlace) {
  // The parser throws out_of_range, not parse_error, for these; neither may end the program.
  EXPECT_EQ(Parse("1e400"), "defs.json:1:1: the number 1e400 is too large to be read");
  EXPECT_EQ(Parse("{\"tables\": [{\"command\": \"1e400\",\n \"x\": 1e40, \"y\": -1e400}]}"),
            "defs.json:2:18: the number -1e400 is too large to be read");
  // A whole number beyond 64 bits is read as a double and refused where a whole number belongs.
  Json d = ValidDefinitions();
  std::string text = d.dump();
  std::string number = "\"number\":1,";
  size_t at = text.find(number);
  ASSERT_NE(at, std::string::npos);
  // A 30-digit integer does not fit 64 bits and is read as a double. The column number check then
  // refuses it because it expects a whole number.
  text.replace(at, number.size(), "\"number\":123456789012345678901234567890,");
  EXPECT_EQ(Parse(text), "defs.json: tables[0].columns[0].number: expected a whole number");
}

// The duplicate has to be caught before nlohmann builds its object, since by then only the last
// "type" would be left and the error would go unseen.
TEST(DefinitionsTest, AFieldGivenTwiceIsRefusedWithItsPath) {
  std::string text = ValidDefinitions().dump();
  // The second column of the first table gets a second "type"; nlohmann would keep the last.
  std::string first = "{\"number\":2,\"type\":\"octets\"}";
  size_t at = text.find(first);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, first.size(), "{\"number\":2,\"type\":\"octets\",\"type\":\"integer\"}");
  EXPECT_EQ(Parse(text),
            "defs.json: tables[0].columns[1].type: the field appears twice in its object");
  // A repeated top-level key is reported with the path of the key itself.
  EXPECT_EQ(Parse("{\"tables\": [], \"tables\": []}"),
            "defs.json: tables: the field appears twice in its object");
}

// One rejected variant of the valid base: a label shown when the case fails, the change to apply,
// and the expected message.
struct BadCase {
  const char* what;
  std::function<void(Json&)> change;
  // The prefix is added back in the loop below, so each case states only the path and the text.
  const char* message;  // after "defs.json: "
};

TEST(DefinitionsTest, MistakesAreRefusedWithOneLine) {
  const BadCase cases[] = {
      {"no tables", [](Json& d) { d.erase("tables"); }, "top level: missing field \"tables\""},
      {"unknown top field", [](Json& d) { d["table"] = 1; },
       "top level: unknown field \"table\" in the definitions"},
      {"unknown type", [](Json& d) { d["tables"][0]["columns"][0]["type"] = "integr"; },
       "tables[0].columns[0].type: unknown type \"integr\" (expected integer, unsigned, timeticks, "
       "octets, oid, ipaddress)"},
      {"misspelt column field", [](Json& d) { d["tables"][1]["columns"][0]["enciphred"] = true; },
       "tables[1].columns[0]: unknown field \"enciphred\" in a column"},
      {"missing oid", [](Json& d) { d["tables"][0].erase("oid"); },
       "tables[0]: missing field \"oid\""},
      {"bad oid", [](Json& d) { d["tables"][0]["oid"] = "1.3.x"; },
       "tables[0].oid: not an object identifier: \"1.3.x\" (expected dotted numbers such as "
       "1.3.6.1.4.1)"},
      {"missing parent", [](Json& d) { d["tables"][1]["parent"] = "nosuch"; },
       "tables[1].parent: no table has the command \"nosuch\""},
      {"parent is a scalar group",
       [](Json& d) {
         // "tbl" becomes a scalar group while "sub" still names it as parent, so the error lands
         // on "sub"'s parent field rather than on "tbl".
         d["tables"][0] = {{"command", "tbl"},
                           {"kind", "scalars"},
                           {"oid", "1.3.6.1.4.1.99999.9.1"},
                           {"columns", {{{"number", 1}, {"type", "integer"}, {"property", "a"}}}}};
       },
       "tables[1].parent: the parent \"tbl\" must be a status or child table (only those replay "
       "their child rows under the right row)"},
      {"column used twice with different types",
       [](Json& d) {
         // The base has four columns, so the pushed one is columns[4]. It reuses number 1 with
         // another type.
         d["tables"][0]["columns"].push_back(
             {{"number", 1}, {"type", "octets"}, {"property", "beta"}});
       },
       "tables[0].columns[4].type: column 1 is used twice with different types (integer in "
       "tables[0].columns[0], octets here)"},
      {"column repeated with another range",
       [](Json& d) {
         // Same number and same type, but no range where the first declaration has 0..10, so the
         // two declarations conflict on range.
         d["tables"][0]["columns"].push_back(
             {{"number", 1}, {"type", "integer"}, {"property", "beta"}});
       },
       "tables[0].columns[4]: column 1 is declared again (tables[0].columns[0]) with a different "
       "range or size"},
      {"status column that is not a column",
       [](Json& d) { d["tables"][0]["status"]["column"] = 9; },
       "tables[0].status.column: the status column 9 is not a column of the table"},
      {"status column of the wrong type",
       [](Json& d) { d["tables"][0]["status"]["style"] = "StringStatus"; },
       "tables[0].status.column: a StringStatus column must be octets, not integer"},
      {"status column with a property",
       [](Json& d) { d["tables"][0]["columns"][2]["property"] = "st"; },
       "tables[0].status.column: the status column 3 cannot also be a property (\"st\")"},
      {"unknown status style", [](Json& d) { d["tables"][0]["status"]["style"] = "rowstatus"; },
       "tables[0].status.style: unknown status style \"rowstatus\" (expected EntryStatus, "
       "RowStatus, StringStatus)"},
      {"owner column not octets", [](Json& d) { d["tables"][0]["owner_column"] = 4; },
       "tables[0].owner_column: the owner column must be plain octets"},
      {"owner column without a value until set",
       [](Json& d) {
         // Column 2 has no default, and its size 1..32 excludes the empty text that an unset cell
         // holds. An owner-less row could not be saved in a form that replays.
         d["tables"][0]["columns"][1]["size"] = {1, 32};
       },
       "tables[0].owner_column: the owner column 2 has no value until it is set (it has no "
       "default, and the empty text is outside its size 1..32), so a row made without an owner "
       "would be saved with owner=\"\", which would not replay; give it a default that fits"},
      {"duplicate command", [](Json& d) { d["tables"][1]["command"] = "tbl"; },
       "tables[1].command: the command \"tbl\" is already defined by tables[0]"},
      {"reserved command", [](Json& d) { d["tables"][0]["command"] = "config"; },
       "tables[0].command: the command name \"config\" is taken by the agent"},
      {"overlapping oids", [](Json& d) { d["tables"][1]["oid"] = "1.3.6.1.4.1.99999.9.1.5"; },
       "tables[1].oid: the OID 1.3.6.1.4.1.99999.9.1.5 overlaps the OID 1.3.6.1.4.1.99999.9.1 of "
       "tables[0] (tbl)"},
      {"duplicate property name",
       [](Json& d) { d["tables"][0]["columns"][0]["aliases"] = {"alpha"}; },
       "tables[0].columns[0].aliases[0]: the name \"alpha\" is already used in the table by "
       "tables[0].columns[0].property"},
      {"keyword as property", [](Json& d) { d["tables"][1]["columns"][0]["property"] = "index"; },
       "tables[1].columns[0].property: the property name \"index\" is taken by the command keyword "
       "of that name"},
      {"enumeration on octets",
       [](Json& d) {
         // "gamma" is octets, so enumerations are refused there.
         d["tables"][1]["columns"][0]["enums"] = {{"a", 1}};
       },
       "tables[1].columns[0].enums: enumerations need an integer column, not octets"},
      {"enumeration outside the range",
       [](Json& d) { d["tables"][0]["columns"][0]["enums"]["big"] = -11; },
       "tables[0].columns[0].enums.big: the value 11 is outside the column's range 0..10"},
      {"enumeration name that reads as a number",
       [](Json& d) { d["tables"][0]["columns"][0]["enums"]["3x"] = 3; },
       "tables[0].columns[0].enums.3x: the enumeration name \"3x\" must start with a letter and "
       "hold only letters, digits, '_', '-' and '.'"},
      {"format on an integer", [](Json& d) { d["tables"][0]["columns"][0]["format"] = "hex"; },
       "tables[0].columns[0].format: a format needs an octets column"},
      {"adder that does not fit", [](Json& d) { d["tables"][0]["columns"][0]["adder"] = "string"; },
       "tables[0].columns[0].adder: the adder \"string\" does not fit a integer column"},
      {"help without property", [](Json& d) { d["tables"][0]["columns"][1]["help"] = "h"; },
       "tables[0].columns[1].help: \"help\" needs a \"property\" in the same column"},
      {"read-only property", [](Json& d) { d["tables"][0]["columns"][0]["access"] = "read-only"; },
       "tables[0].columns[0].property: a read-only column cannot be a property"},
      {"default outside the range", [](Json& d) { d["tables"][0]["columns"][0]["default"] = 11; },
       "tables[0].columns[0].default: the number 11 is outside 0..10"},
      {"default that is not an ip address",
       [](Json& d) {
         // Only three dotted parts, so the default is refused as an IP address.
         d["tables"][1]["columns"][0] = {
             {"number", 1}, {"type", "ipaddress"}, {"default", "1.2.3"}, {"property", "ip"}};
       },
       "tables[1].columns[0].default: not an IP address: \"1.2.3\""},
      {"field of another kind", [](Json& d) { d["tables"][1]["owner_column"] = 1; },
       "tables[1].owner_column: \"owner_column\" does not apply to a child table"},
      {"no property at all", [](Json& d) { d["tables"][1]["columns"][0].erase("property"); },
       "tables[1].columns[0].format: \"format\" needs a \"property\" in the same column"},
      {"table without properties",
       [](Json& d) {
         // Removing the property leaves "sub" with no property column. The message is about the
         // table as a whole, not the column.
         d["tables"][1]["columns"][0] = {{"number", 1}, {"type", "oid"}};
       },
       "tables[1].columns: the table needs at least one column with a property"},
      {"size column not integer",
       [](Json& d) { d["tables"][0]["columns"][3]["type"] = "unsigned"; },
       "tables[0].child_size_column: the child size column must be integer, not unsigned"},
      {"size column without children",
       [](Json& d) {
         // "sub" gets an integer column 2 to point at, so the only fault left is that "sub" has no
         // child tables.
         d["tables"][1]["columns"].push_back({{"number", 2}, {"type", "integer"}});
         d["tables"][1]["child_size_column"] = 2;
       },
       "tables[1].child_size_column: the table has no child table to count"},
      {"child index range narrower than the parent's",
       [](Json& d) {
         // "tbl" sets no index_range, and the expected message gives its range as 1..2147483647.
         // The child's range also bounds the parent's part of the index, so it may not be
         // narrower.
         d["tables"][1]["index_range"] = {1, 100};
       },
       "tables[1].index_range: the index range 1..100 must include the parent's 1..2147483647, "
       "since it applies to the parent's part of the index too"},
      {"cycle of parents",
       [](Json& d) {
         // "tbl" is made a child of "sub" while "sub" is a child of "tbl". Neither ever has its
         // parent taken, and the cycle is reported on tables[0].
         d["tables"][0] = {{"command", "tbl"},
                           {"kind", "child"},
                           {"parent", "sub"},
                           {"oid", "1.3.6.1.4.1.99999.9.1"},
                           {"columns", {{{"number", 1}, {"type", "integer"}, {"property", "a"}}}}};
       },
       "tables[0].parent: the parents of \"tbl\" form a cycle"},
      {"child table that would not create rows",
       [](Json& d) { d["tables"][1]["create_on_first_set"] = false; },
       "tables[1].create_on_first_set: a child table has no status column, so its rows must be "
       "created on the first column set"},
      {"number of the wrong kind", [](Json& d) { d["tables"][0]["columns"][0]["number"] = "1"; },
       "tables[0].columns[0].number: expected a whole number"},
      {"enciphered column sized beyond what can be read back",
       [](Json& d) {
         // An enciphered octets column sized 0..2048 is one byte over the limit the message
         // states.
         d["tables"][0]["columns"][1]["enciphered"] = true;
         d["tables"][0]["columns"][1]["property"] = "secret";
         d["tables"][0]["columns"][1]["size"] = {0, 2048};
       },
       "tables[0].columns[1].size: an enciphered column holds at most 2047 bytes (a longer saved "
       "value could not be read back), not 2048"},
      {"column zero", [](Json& d) { d["tables"][0]["columns"][0]["number"] = 0; },
       "tables[0].columns[0].number: the number 0 is outside 1..2147483647"},
      {"control characters stay on one line",
       [](Json& d) { d["tables"][0]["columns"][0]["type"] = "a\nb"; },
       "tables[0].columns[0].type: unknown type \"a\\x0ab\" (expected integer, unsigned, "
       "timeticks, octets, oid, ipaddress)"},
  };
  // Each case starts from a fresh base, so no change carries into the next case.
  for (const BadCase& c : cases) {
    Json d = ValidDefinitions();
    c.change(d);
    // On a mismatch the label says which case failed, since all cases share this line.
    EXPECT_EQ(Parse(d.dump()), std::string("defs.json: ") + c.message) << c.what;
  }
}

// Saving walks the column of a table's first property name in byte order, aliases included; a
// row whose cell there is unset would not be saved. Such a column must always hold a value.
TEST(DefinitionsTest, TheColumnSavingWalksMustHoldAValueInEveryRow) {
  // Every message here is built as location + `walk` + the case's reason + `advice`, so each case
  // below lists only the reason.
  const std::string walk =
      "\" is the table's first property name in byte order), but a row has "
      "no value there until the column is set (";
  const std::string advice =
      "), so a row not yet complete would be left out of saved configurations; give the column a "
      "default that fits, or name another column first";
  // Each case makes the walked column one whose unset value is outside what it allows, and that
  // has no default to fill it.
  const BadCase refused[] = {
      {"child table, range without 0",
       [](Json& d) {
         // An unset integer reads as 0, and 0 is outside 1..10.
         d["tables"][1]["columns"][0] = {
             {"number", 1}, {"type", "integer"}, {"range", {1, 10}}, {"property", "gamma"}};
       },
       "it has no default, and 0 is outside its range 1..10"},
      {"an alias makes another column first",
       [](Json& d) {
         // The alias "aaa" sorts before "gamma", so column 5 becomes the walked column even though
         // it is listed second.
         d["tables"][1]["columns"].push_back({{"number", 5},
                                              {"type", "octets"},
                                              {"size", {1, 32}},
                                              {"property", "zeta"},
                                              {"aliases", {"aaa"}}});
       },
       "it has no default, and the empty text is outside its size 1..32"},
      {"byte order: capitals come first",
       [](Json& d) {
         // In byte order 'Z' (0x5A) comes before 'g' (0x67), so "Zeta" beats "gamma". An unsigned
         // range of 5..9 then excludes the unset 0.
         d["tables"][1]["columns"].push_back(
             {{"number", 5}, {"type", "unsigned"}, {"range", {5, 9}}, {"property", "Zeta"}});
       },
       "it has no default, and 0 is outside its range 5..9"},
      {"child table, rows made by the first set of a column",
       [](Json& d) {
         // A fixed size of 4 excludes the empty text of an unset cell.
         d["tables"][1]["columns"][0]["size"] = {4, 4};
       },
       "it has no default, and the empty text is outside its size 4..4"},
      {"enciphered default longer than the column takes",
       [](Json& d) {
         // Here there is a default, but 5 bytes exceed the size limit of 4, so the default itself
         // cannot fill the cell.
         d["tables"][1]["columns"][0] = {{"number", 1},        {"type", "octets"},
                                         {"enciphered", true}, {"size", {0, 4}},
                                         {"default", "12345"}, {"property", "key"}};
       },
       "its default of 5 bytes is longer than the 4 bytes it takes"},
  };
  // The locations pair with `refused` by position; the quote opened at the end of each one is
  // closed by `walk`.
  const char* where[] = {
      "tables[1].columns[0]: saving finds the rows of \"sub\" through column 1 (\"gamma",
      "tables[1].columns[1]: saving finds the rows of \"sub\" through column 5 (\"aaa",
      "tables[1].columns[1]: saving finds the rows of \"sub\" through column 5 (\"Zeta",
      "tables[1].columns[0]: saving finds the rows of \"sub\" through column 1 (\"gamma",
      "tables[1].columns[0]: saving finds the rows of \"sub\" through column 1 (\"key",
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    Json d = ValidDefinitions();
    refused[i].change(d);
    EXPECT_EQ(Parse(d.dump()),
              std::string("defs.json: ") + where[i] + walk + refused[i].message + advice)
        << refused[i].what;
  }

  // An indexed table is walked through its row column, whatever its property names.
  Json indexed = ValidDefinitions();
  // Property "a" would sort first, but an indexed table is walked through its `row_column` 2,
  // whose size 1..8 excludes the empty text.
  indexed["tables"].push_back(
      {{"command", "host"},
       {"kind", "indexed"},
       {"oid", "1.3.6.1.4.1.99999.9.3.1"},
       {"row_column", 2},
       {"columns",
        {{{"number", 1}, {"type", "integer"}, {"property", "a"}},
         {{"number", 2}, {"type", "octets"}, {"size", {1, 8}}, {"property", "name"}}}}});
  EXPECT_EQ(Parse(indexed.dump()),
            "defs.json: tables[2].columns[1]: saving finds the rows of \"host\" through column 2 "
            "(its row column), but a row has no value there until the column is set (it has no "
            "default, and the empty text is outside its size 1..8), so a row not yet complete "
            "would be left out of saved configurations; give the column a default that fits");

  // An active row needs its required columns, so a saved one must carry them.
  Json unwritten = ValidDefinitions();
  // Column 5 is required before a RowStatus row can become active, yet `"write": false` keeps it
  // out of saves. A saved row could never be made active again.
  unwritten["tables"][0]["columns"].push_back({{"number", 5},
                                               {"type", "octets"},
                                               {"size", {1, 8}},
                                               {"property", "name"},
                                               {"write", false}});
  EXPECT_EQ(Parse(unwritten.dump()),
            "defs.json: tables[0].columns[4]: a row of \"tbl\" cannot become active until column "
            "5 is set (it has no default, and the empty text is outside its size 1..8), but "
            "\"write\": false leaves it out of saved configurations, so no saved row would come "
            "back; write it, or give it a default that fits");

  // The same columns are fine where they are not walked, or with a default that fits.
  const std::pair<const char*, std::function<void(Json&)>> accepted[] = {
      {"a status table is walked through its status column",
       [](Json& d) {
         // The enumerations are removed so that "off" = 0 does not clash with the new range 1..10.
         // That leaves column 1 without a value until it is set, which is fine because "tbl" is
         // walked through its status column.
         d["tables"][0]["columns"][0].erase("enums");
         d["tables"][0]["columns"][0]["range"] = {1, 10};
       }},
      {"a column walked after another",
       [](Json& d) {
         // "zeta" sorts after "gamma", so this column is never the walked one, and its range
         // without 0 is allowed.
         d["tables"][1]["columns"].push_back(
             {{"number", 5}, {"type", "integer"}, {"range", {1, 10}}, {"property", "zeta"}});
       }},
      {"a default that fits",
       [](Json& d) {
         // The default 3 lies inside 1..10, so a fresh row already has a value in the walked
         // column.
         d["tables"][1]["columns"][0] = {{"number", 1},
                                         {"type", "integer"},
                                         {"range", {1, 10}},
                                         {"default", 3},
                                         {"property", "gamma"}};
       }},
      {"an enciphered default within the size",
       [](Json& d) {
         d["tables"][1]["columns"][0] = {{"number", 1},        {"type", "octets"},
                                         {"enciphered", true}, {"size", {8, 16}},
                                         {"default", ""},      {"property", "key"}};
       }},
      {"scalars have no rows to walk",
       [](Json& d) {
         // A scalar group has no rows, so a column that is empty until set is never walked.
         d["tables"].push_back(
             {{"command", "sys"},
              {"kind", "scalars"},
              {"oid", "1.3.6.1.4.1.99999.9.3"},
              {"columns",
               {{{"number", 1}, {"type", "octets"}, {"size", {1, 8}}, {"property", "a"}}}}});
       }},
  };
  // Each accepted variant must load with no message at all.
  for (const auto& c : accepted) {
    Json d = ValidDefinitions();
    c.second(d);
    EXPECT_EQ(Parse(d.dump()), "") << c.first;
  }
}

// A missing file gives the system's error text after "cannot read: ". A directory gets its own
// message rather than the reader's error.
TEST(DefinitionsTest, UnreadableFilesAreRefused) {
  Definitions defs;
  std::string error;
  EXPECT_FALSE(LoadDefinitionsFile("/nonexistent/defs.json", &defs, &error));
  EXPECT_EQ(error, "/nonexistent/defs.json: cannot read: No such file or directory");
  EXPECT_FALSE(LoadDefinitionsFile("/", &defs, &error));
  EXPECT_EQ(error, "/: cannot read: it is a directory");
}

// The built-in text must load and use every feature at least once. The flags below are set when
// any table or column uses the feature they name.
TEST(DefinitionsTest, BuiltinExampleLoadsAndShowsEveryFeature) {
  Definitions defs;
  std::string error;
  ASSERT_TRUE(ParseDefinitions(BuiltinDefinitionsText(), "built-in", &defs, &error)) << error;
  std::set<StatusStyle> styles;
  std::set<TableKind> kinds;
  std::set<int32_t> types;
  bool enciphered = false, hex = false, decimal = false, negativeEnum = false, alias = false,
       owner = false, sizeColumn = false, unwritten = false;
  for (const TableDefinition& t : defs.tables) {
    kinds.insert(t.kind);
    styles.insert(t.statusStyle);
    owner |= t.ownerColumn != 0;
    sizeColumn |= t.childSizeColumn != 0;
    for (const ColumnDefinition& c : t.columns) {
      types.insert(c.type);
      enciphered |= c.enciphered;
      hex |= c.format == StringFormat::kHex;
      decimal |= c.format == StringFormat::kDecimal;
      alias |= !c.aliases.empty();
      // Any column with `"write": false` counts as unwritten.
      unwritten |= !c.write;
      for (const auto& e : c.enums) negativeEnum |= e.second < 0;
    }
  }
  // Four table kinds appear in the example; the tests in this file use status, child, indexed and
  // scalars.
  EXPECT_EQ(kinds.size(), 4u);
  // StringStatus has no table here (the SNMP access tables, which need RowStatus, replaced the
  // example's string-status one); the library's own tests cover it.
  EXPECT_TRUE(styles.count(StatusStyle::kEntryStatus) && styles.count(StatusStyle::kRowStatus));
  std::set<std::string> roles;
  for (const TableDefinition& t : defs.tables) {
    if (!t.role.empty()) roles.insert(t.role);
  }
  // The set holds each distinct non-empty role, and it must be exactly the four SNMP roles.
  EXPECT_EQ(roles,
            (std::set<std::string>{"snmp-communities", "snmp-sinks", "snmp-users", "snmp-views"}));
  EXPECT_TRUE(types.count(KX_ASN_OBJECT_ID) && types.count(KX_ASN_IPADDRESS) &&
              types.count(KX_ASN_TIMETICKS) && types.count(KX_ASN_UNSIGNED));
  EXPECT_TRUE(enciphered && hex && decimal && negativeEnum && alias && owner && sizeColumn &&
              unwritten);
  // Depth 3 means at least one table sits two parents below a top-level one.
  int maxDepth = 0;
  for (const TableDefinition& t : defs.tables) maxDepth = std::max<int>(maxDepth, t.indexDepth);
  EXPECT_EQ(maxDepth, 3);  // a grandchild table
}

// A table with a role must have what the SNMP front reads from it, whatever else it has.
TEST(DefinitionsTest, ATableWithARoleNeedsItsColumns) {
  // Finds the "snmpcommunity" table in the built-in text. If it is absent the lambda returns the
  // whole document, so a change would land at the top level instead.
  auto communities = [](Json& d) -> Json& {
    for (Json& t : d["tables"]) {
      if (t["command"] == "snmpcommunity") return t;
    }
    return d;
  };
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* message;  // after "defs.json: "; "" for none
  } cases[] = {
      {"renamed and moved",
       [&](Json& d) {
         // The role is tied to the "role" field, not to the command name or the OID, so renaming
         // the table and moving its OID still loads.
         Json& t = communities(d);
         t["command"] = "community";
         t["oid"] = "1.3.6.1.4.1.99999.7.1";
       },
       ""},
      {"unknown role", [&](Json& d) { communities(d)["role"] = "snmp-nothing"; },
       "tables[6].role: unknown role \"snmp-nothing\" (expected snmp-communities, snmp-users, "
       "snmp-views, snmp-sinks)"},
      {"a missing column", [&](Json& d) { communities(d)["columns"].erase(4); },
       "tables[6].columns: the role \"snmp-communities\" needs the property \"source\""},
      {"a secret in clear", [&](Json& d) { communities(d)["columns"][0].erase("enciphered"); },
       "tables[6].columns: the role \"snmp-communities\" needs the property \"name\" enciphered "
       "(it holds a secret)"},
      {"another enumeration value",
       [&](Json& d) {
         // Changing the value of "write" to 3 breaks the role's need for "write" = 2, even though
         // the name is still present.
         communities(d)["columns"][1]["enums"] = {{"read", 1}, {"write", 3}};
       },
       "tables[6].columns: the role \"snmp-communities\" needs the property \"access\" with the "
       "enumeration name \"write\" = 2"},
      {"another status style", [&](Json& d) { communities(d)["status"]["style"] = "EntryStatus"; },
       "tables[6].role: a table with the role \"snmp-communities\" must be a status table with "
       "RowStatus"},
      {"on an EntryStatus table", [&](Json& d) { d["tables"][0]["role"] = "snmp-communities"; },
       "tables[0].role: a table with the role \"snmp-communities\" must be a status table with "
       "RowStatus"},
      {"on a child table", [&](Json& d) { d["tables"][2]["role"] = "snmp-views"; },
       "tables[2].role: \"role\" does not apply to a child table"},
  };
  for (const Case& c : cases) {
    // Each case reparses the built-in text, so changes never pile up.
    Json d = Json::parse(BuiltinDefinitionsText());
    c.change(d);
    // An empty expected message means the change must still load.
    EXPECT_EQ(Parse(d.dump()), *c.message ? std::string("defs.json: ") + c.message : "") << c.what;
  }
  // The same role on two fitting tables: the agent would act on only one.
  Json d = Json::parse(BuiltinDefinitionsText());
  // The copy keeps the role but gets its own command and OID. The built-in example has ten tables,
  // so the copy lands at tables[10]. Only the role is duplicated, and the later table is the one
  // refused.
  Json copy = communities(d);
  copy["command"] = "snmpcommunity2";
  copy["oid"] = "1.3.6.1.4.1.99999.7.1";
  d["tables"].push_back(copy);
  EXPECT_EQ(
      Parse(d.dump()),
      "defs.json: tables[10].role: the role \"snmp-communities\" is already taken by tables[6]");
}

}  // namespace
}  // namespace kxagent
