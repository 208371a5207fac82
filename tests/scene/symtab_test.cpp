/*
 * Checks the symbol table that maps a name to a kind and a value: its hash, lookup, redefinition
 * and release. The fixture gives each of its tests a new table and frees it afterwards, along with
 * the objects and expressions defined in it, so the tests don't free those themselves.
 * lookup_symbol answers with the kind, or 0 for an unknown name, while find_symbol gives the entry
 * itself, for tests that follow a chain or alter a kind. The last test runs outside the fixture,
 * with no table allocated.
 */
#include "scene/symtab.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "expr/expr.h"
#include "geom/object.h"
#include "base/vector.h"
#include "shade/surface.h"
#include "shade/texture.h"
#include "../support/fatal_capture.h"

namespace vx {
namespace {

class SymtabTest : public ::testing::Test {
 protected:
  void SetUp() override { allocate_symbol_table(); }
  void TearDown() override { free_symbol_table(); }
};

TEST_F(SymtabTest, HashOfNames) {
  // h = 1, then h = (h + c * W[i mod 5]) mod 256 with W = 712, 1010, 387, 5,
  // 291 and c the byte as a signed number.
  EXPECT_EQ(symbol_hash(""), 1);
  // 1 + 97 * 712 = 69065, and 69065 mod 256 = 201.
  EXPECT_EQ(symbol_hash("a"), 201);
  EXPECT_EQ(symbol_hash("x"), 193);
  EXPECT_EQ(symbol_hash("sphere"), 104);
  EXPECT_EQ(symbol_hash("ball_2"), 176);
  // The sixth character wraps round to the first weight: after "abcde" h is 217, and (217 + 102 *
  // 712) mod 256 = 137.
  EXPECT_EQ(symbol_hash("abcdef"), 137);
  // Bytes above 127 count as negative numbers, and the bucket stays 0..255.
  EXPECT_EQ(symbol_hash("\xff"), 57);
  // The literal is split because the b would otherwise be read as part of the hex escape. The
  // middle byte counts as -23: (201 - 23 * 1010) mod 256 = 11, which the b then takes to 49.
  EXPECT_EQ(symbol_hash("a\xe9" "b"), 49);
  for (int c = 1; c < 256; ++c) {
    // Neither byte is zero, so the name keeps both characters for every c. The second runs from
    // 255 down to 128, which is negative as a signed char.
    const char name[3] = {static_cast<char>(c), static_cast<char>(255 - c / 2), '\0'};
    const int h = symbol_hash(name);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, kSymbolBuckets);
  }
}

TEST_F(SymtabTest, DefineLookupAndUndefined) {
  EXPECT_EQ(lookup_symbol("nothing"), 0);
  // Starts non-null, so the null expected below must have been written by the failed lookup.
  void* v = &v;
  EXPECT_EQ(lookup_symbol("nothing", &v), 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(find_symbol_name("nothing"), nullptr);

  ExprNode* e = make_number(2.5);
  define_symbol("radius", kSymbolExpression, e);
  EXPECT_EQ(lookup_symbol("radius", &v), kSymbolExpression);
  EXPECT_EQ(v, e);
  // Names are compared exactly; the lexer has lowered them already.
  EXPECT_EQ(lookup_symbol("Radius"), 0);
  // The entry keeps its own copy of the name.
  std::string name = "label";
  define_symbol(name.c_str(), kSymbolString, const_cast<char*>("some text"));
  const char* stored = find_symbol_name("label");
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, name.c_str());
  // Same length as "label", so an entry that shared the buffer would now read "xxxxx".
  name = "xxxxx";
  EXPECT_STREQ(find_symbol_name("label"), "label");
  // A string definition holds a copy of the text.
  char text[] = "abc";
  define_symbol("copied", kSymbolString, text);
  text[0] = 'z';
  EXPECT_EQ(lookup_symbol("copied", &v), kSymbolString);
  EXPECT_STREQ(static_cast<const char*>(v), "abc");
}

TEST_F(SymtabTest, NamesInOneBucket) {
  // "abc", "aeq", "avk" share bucket 22.
  ASSERT_EQ(symbol_hash("abc"), symbol_hash("aeq"));
  ASSERT_EQ(symbol_hash("abc"), symbol_hash("avk"));
  define_symbol("abc", kSymbolString, const_cast<char*>("1"));
  define_symbol("aeq", kSymbolString, const_cast<char*>("2"));
  define_symbol("avk", kSymbolString, const_cast<char*>("3"));
  const char* names[] = {"abc", "aeq", "avk"};
  const char* texts[] = {"1", "2", "3"};
  for (int i = 0; i < 3; ++i) {
    void* v = nullptr;
    EXPECT_EQ(lookup_symbol(names[i], &v), kSymbolString);
    EXPECT_STREQ(static_cast<const char*>(v), texts[i]);
  }
  // Newest first in the bucket.
  Symbol* s = find_symbol("avk");
  ASSERT_NE(s, nullptr);
  // avk was defined last and heads the chain, so its next must be aeq, defined just before it.
  ASSERT_NE(s->next, nullptr);
  EXPECT_STREQ(s->next->name, "aeq");
  EXPECT_EQ(lookup_symbol("ayz"), 0);
}

TEST_F(SymtabTest, RedefinitionWarnsOnceAndTheLaterWins) {
  define_symbol("thing", kSymbolExpression, make_number(1));
  // Kept to show that a redefinition reuses the entry, so pointers to it stay valid.
  Symbol* first = find_symbol("thing");
  testing::internal::CaptureStdout();
  Object* obj = New_Object();
  define_symbol("thing", kSymbolObject, obj);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Duplicate name, overloading: 'thing'\n");
  // Same entry, new kind and value.
  EXPECT_EQ(find_symbol("thing"), first);
  void* v = nullptr;
  EXPECT_EQ(lookup_symbol("thing", &v), kSymbolObject);
  EXPECT_EQ(v, obj);
  testing::internal::CaptureStdout();
  define_symbol("thing", kSymbolString, const_cast<char*>("t"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Duplicate name, overloading: 'thing'\n");
  EXPECT_EQ(lookup_symbol("thing"), kSymbolString);
  // The replaced values are released with the table (the sanitizer build
  // reports a leak otherwise).
}

TEST_F(SymtabTest, ClearReleasesEveryKind) {
  define_symbol("s", kSymbolString, const_cast<char*>("text"));
  define_symbol("o", kSymbolObject, New_Object());
  define_symbol("sd", kSymbolSurface, new_surface_def());
  define_symbol("t", kSymbolTexture, new_texture());
  define_symbol("e", kSymbolExpression,
                make_node(353, make_number(1), make_vector_constant(1, 2, 3)));
  define_symbol("m", kSymbolTransform, NewTransform());
  // A null value is still a definition: the lookup returns its non-zero kind, so presence is
  // judged by the kind and not by the value.
  define_symbol("none", kSymbolObject, nullptr);
  for (const char* n : {"s", "o", "sd", "t", "e", "m", "none"}) EXPECT_NE(lookup_symbol(n), 0) << n;
  clear_symbols();
  for (const char* n : {"s", "o", "sd", "t", "e", "m", "none"}) EXPECT_EQ(lookup_symbol(n), 0) << n;
  // The table is usable again after clearing.
  define_symbol("s", kSymbolString, const_cast<char*>("again"));
  EXPECT_EQ(lookup_symbol("s"), kSymbolString);
  // A new frame's table starts empty.
  allocate_symbol_table();
  EXPECT_EQ(lookup_symbol("s"), 0);
}

TEST_F(SymtabTest, BadKindOnRelease) {
  define_symbol("odd", 170, nullptr);
  Symbol* s = find_symbol("odd");
  ASSERT_NE(s, nullptr);
  testing::internal::CaptureStdout();
  int status = 0;
  try {
    ReportingSourceErrors([&] {
      Delete_Definition(s);
    });
  } catch (const FatalExit& e) {
    status = e.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad type value in 'Delete_Definition'\n");
  EXPECT_EQ(status, kExitUsage);
  // The entry is still in the table, so it needs a releasable kind again before TearDown frees it.
  s->kind = kSymbolString;
}

TEST(SymtabNoTable, WorksBeforeAllocation) {
  free_symbol_table();
  EXPECT_EQ(lookup_symbol("x"), 0);
  clear_symbols();
  // Defining needs no earlier allocate_symbol_table. Of the two frees below, the first drops this
  // entry and the second must cope with having no table.
  define_symbol("x", kSymbolString, const_cast<char*>("y"));
  EXPECT_EQ(lookup_symbol("x"), kSymbolString);
  free_symbol_table();
  free_symbol_table();
  EXPECT_EQ(lookup_symbol("x"), 0);
}

}  // namespace
}  // namespace vx
