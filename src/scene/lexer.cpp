#include "scene/lexer.h"

namespace vx {

static int g_line = 1;
static const char* g_file = "";

int lexer_line_number() { return g_line; }
const char* lexer_file_name() { return g_file; }

}  // namespace vx
