#include "scene/symtab.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/error.h"
#include "expr/expr.h"
#include "geom/object.h"
#include "base/vector.h"
#include "shade/surface.h"
#include "shade/texture.h"

namespace vx {

namespace {

std::unique_ptr<Symbol*[]> g_buckets;
// Values replaced by a redefinition. Copies made from a definition may share
// its data (object kind data, texture data), so a replaced value is kept
// until the table is cleared at the end of the frame.
Symbol* g_retired = nullptr;

char* copy_text(const char* text) {
  const std::size_t n = std::strlen(text);
  char* copy = new (std::nothrow) char[n + 1];
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// The value stored for a definition: strings are copied, everything else is
// taken over as it is.
void* stored_value(const char* name, int kind, void* value) {
  if (kind != kSymbolString) return value;
  char* text = copy_text(value ? static_cast<const char*>(value) : "");
  if (!text) fatal(kExitUsage, Stream::Out, "Failed to allocate space for symbol: '%s'\n", name);
  return text;
}

}  // namespace

void allocate_symbol_table() {
  free_symbol_table();
  g_buckets.reset(new (std::nothrow) Symbol*[kSymbolBuckets]());
  if (!g_buckets) fatal(1, Stream::Out, "Failed to allocate symbol table\n");
}

void free_symbol_table() {
  clear_symbols();
  g_buckets.reset();
}

int symbol_hash(const char* name) {
  static constexpr int kWeights[5] = {712, 1010, 387, 5, 291};
  int h = 1;
  for (int i = 0; name[i] != '\0'; ++i) {
    const int c = static_cast<signed char>(name[i]);
    // Masking keeps h in 0..255 also for bytes above 127 (negative c): it
    // is the mathematical remainder modulo 256.
    h = (h + c * kWeights[i % 5]) & 0xFF;
  }
  return h;
}

Symbol* find_symbol(const char* name) {
  if (!g_buckets) return nullptr;
  for (Symbol* s = g_buckets[symbol_hash(name)]; s; s = s->next) {
    if (std::strcmp(s->name, name) == 0) return s;
  }
  return nullptr;
}

void define_symbol(const char* name, int kind, void* value) {
  if (!g_buckets) allocate_symbol_table();
  if (Symbol* s = find_symbol(name)) {
    warning(Stream::Out, "Duplicate name, overloading: '%s'\n", name);
    void* stored = stored_value(name, kind, value);
    // A name defined as itself (define e e) gets the same shared tree back:
    // one owner of it is enough.
    if (stored == s->value && stored && kind == kSymbolExpression) {
      free_expr(static_cast<ExprNode*>(stored));
      return;
    }
    if (stored != s->value && s->value) {
      auto* old = new (std::nothrow) Symbol;
      if (!old) fatal(kExitUsage, Stream::Out, "Failed to allocate space for symbol: '%s'\n", name);
      old->kind = s->kind;
      old->value = s->value;
      old->next = g_retired;
      g_retired = old;
    }
    s->kind = static_cast<int16_t>(kind);
    s->value = stored;
    return;
  }
  auto* s = new (std::nothrow) Symbol;
  char* own_name = s ? copy_text(name) : nullptr;
  if (!own_name) {
    delete s;
    fatal(kExitUsage, Stream::Out, "Failed to allocate space for symbol: '%s'\n", name);
  }
  s->kind = static_cast<int16_t>(kind);
  s->name = own_name;
  s->value = stored_value(name, kind, value);
  Symbol*& head = g_buckets[symbol_hash(name)];
  s->next = head;
  head = s;
}

int lookup_symbol(const char* name, void** value) {
  const Symbol* s = find_symbol(name);
  if (value) *value = s ? s->value : nullptr;
  return s ? s->kind : 0;
}

const char* find_symbol_name(const char* name) {
  const Symbol* s = find_symbol(name);
  return s ? s->name : nullptr;
}

void Delete_Definition(Symbol* entry) {
  void* v = entry->value;
  switch (entry->kind) {
    case kSymbolString: delete[] static_cast<char*>(v); break;
    case kSymbolObject: Free_Object(static_cast<Object*>(v)); break;
    case kSymbolSurface: free_surface_def(static_cast<SurfaceDef*>(v)); break;
    case kSymbolTexture: free_texture(static_cast<Texture*>(v)); break;
    case kSymbolExpression: free_expr(static_cast<ExprNode*>(v)); break;
    case kSymbolTransform: delete static_cast<Transform*>(v); break;
    default: fatal(kExitUsage, Stream::Out, "Bad type value in 'Delete_Definition'\n");
  }
  entry->value = nullptr;
}

void clear_symbols() {
  while (g_retired) {
    Symbol* next = g_retired->next;
    Delete_Definition(g_retired);
    delete g_retired;
    g_retired = next;
  }
  if (!g_buckets) return;
  for (int b = 0; b < kSymbolBuckets; ++b) {
    Symbol* s = g_buckets[b];
    g_buckets[b] = nullptr;
    while (s) {
      Symbol* next = s->next;
      Delete_Definition(s);
      delete[] s->name;
      delete s;
      s = next;
    }
  }
}

}  // namespace vx
