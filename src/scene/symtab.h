// Scene language: the symbol table of the names a scene defines with
// `define`. It lives for one frame: allocated empty before the parse, filled
// by the scene statements, consulted by the lexer to classify words, and
// cleared when the frame is done. Depends only on the release routines of
// the kinds it stores.
#pragma once

#include <cstdint>

namespace vx {

// Kinds of definition. The value's type follows the kind.
constexpr int16_t kSymbolString = 160;      // char[] text
constexpr int16_t kSymbolObject = 161;      // Object
constexpr int16_t kSymbolSurface = 162;     // SurfaceDef
constexpr int16_t kSymbolTexture = 163;     // Texture
constexpr int16_t kSymbolExpression = 164;  // ExprNode (root of a tree)
constexpr int16_t kSymbolTransform = 165;   // Transform

constexpr int kSymbolBuckets = 256;

struct Symbol {
  int16_t kind = 0;
  char* name = nullptr;   // lower-case text, owned by the entry
  void* value = nullptr;  // the defined thing, owned by the entry
  Symbol* next = nullptr; // next entry of the same bucket
};

// Allocates the empty bucket array (all buckets empty). Any definitions of a
// previous frame are released first. Failure: "Failed to allocate symbol
// table\n" on the standard output, exit status 1.
void allocate_symbol_table();

// Releases every definition and the bucket array itself. Safe to call when
// nothing is allocated.
void free_symbol_table();

// Bucket of a name: h = 1, then h = (h + c * W[i mod 5]) mod 256 for each
// byte c (taken as a signed 8-bit number) at position i, W = 712, 1010, 387,
// 5, 291. Always 0..255.
int symbol_hash(const char* name);

// Enters or replaces a definition. The name is copied. The table takes
// ownership of value, except for kSymbolString, where value is read as a
// NUL-terminated text that is copied (the caller keeps its own pointer).
// Redefining a name prints "Duplicate name, overloading: '%s'\n" on the
// standard output and stores the new kind and value in the existing entry,
// which keeps its place and stored name. The previous value is kept aside
// (copies made from it may share its data) and released by clear_symbols. Allocates the bucket array if it was not yet allocated.
void define_symbol(const char* name, int kind, void* value);

// The kind of the named definition (0 when undefined) and its value
// (nullptr when undefined). The value stays owned by the table.
int lookup_symbol(const char* name, void** value = nullptr);

// The entry's stored name, or nullptr when the name is not defined.
const char* find_symbol_name(const char* name);

// The entry itself, or nullptr.
Symbol* find_symbol(const char* name);

// Releases an entry's value according to its kind (the entry and its name
// stay). Any other kind: "Bad type value in 'Delete_Definition'\n" on the
// standard output, exit status -1.
void Delete_Definition(Symbol* entry);

// Releases every entry (value, name, record) and every value replaced by a
// redefinition, and empties every bucket. The bucket array stays allocated.
void clear_symbols();

}  // namespace vx
