// The configuration tree, its loader and typed readers, the tokenizer and the trimming helpers.
#include "kws/prop_tree.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace base_tools {

namespace {

const char kTrimSet[] = "\t \r\n";
constexpr int kMaxFileLine = 4095;

bool IsIn(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Frees a chain of siblings and everything below them without recursion.
void FreeNodes(prop_node* first) {
  std::vector<prop_node*> stack;
  prop_node* n = first;
  while (n || !stack.empty()) {
    if (!n) {
      n = stack.back();
      stack.pop_back();
    }
    prop_node* next = n->next;
    if (n->child) {
      // Splice the children in front of the remaining siblings.
      prop_node* last = n->child;
      while (last->next) last = last->next;
      last->next = next;
      next = n->child;
    }
    delete n;
    n = next;
  }
}

void ReportAllocFailure() { std::fprintf(stderr, "[ERROR] prop_tree alloc memory failed\n"); }

}  // namespace

prop_tree::prop_tree() : m_current(&m_root) { m_root.name = "root"; }

prop_tree::~prop_tree() { FreeNodes(m_root.child); }

void prop_tree::clear() {
  FreeNodes(m_root.child);
  m_root.child = nullptr;
  m_current = &m_root;
}

bool prop_tree::normalise(const char* text) {
  try {
    m_key.assign(text ? text : "");
  } catch (const std::bad_alloc&) {
    ReportAllocFailure();
    return false;
  }
  size_t b = 0, e = m_key.size();
  while (b < e && IsIn(m_key[b], kTrimSet)) ++b;
  while (e > b && IsIn(m_key[e - 1], kTrimSet)) --e;
  m_key.erase(e);
  m_key.erase(0, b);
  return true;
}

prop_node* prop_tree::walk(prop_node* start, const char* path, bool create) {
  prop_node* node = start;
  const char* p = path;
  if (!*p) return node;
  for (;;) {
    const char* end = std::strchr(p, '.');
    if (!end) end = p + std::strlen(p);
    const char* b = p;
    const char* e = end;
    while (b < e && IsIn(*b, kTrimSet)) ++b;
    while (e > b && IsIn(e[-1], kTrimSet)) --e;
    if (b == e) {
      std::fprintf(stderr, "[ERROR] prop_tree::set_categorys error ,invalid category : %s\n", path);
      return nullptr;
    }
    const size_t len = static_cast<size_t>(e - b);
    prop_node* found = nullptr;
    for (prop_node* c = node->child; c; c = c->next) {
      if (c->name.size() == len && std::memcmp(c->name.data(), b, len) == 0) {
        found = c;
        break;
      }
    }
    if (!found) {
      if (!create) return nullptr;
      found = new (std::nothrow) prop_node;
      if (!found) {
        ReportAllocFailure();
        return nullptr;
      }
      try {
        found->name.assign(b, len);
      } catch (const std::bad_alloc&) {
        delete found;
        ReportAllocFailure();
        return nullptr;
      }
      found->next = node->child;
      node->child = found;
    }
    node = found;
    if (!*end) return node;
    p = end + 1;
  }
}

bool prop_tree::set_category(const char* path, bool create) {
  if (!normalise(path) || m_key.empty()) return false;
  const bool absolute = m_key[0] == '/';
  prop_node* node = walk(absolute ? &m_root : m_current, m_key.c_str() + (absolute ? 1 : 0), create);
  if (!node) return false;
  m_current = node;
  return true;
}

bool prop_tree::add_relative_prop(const char* key, const char* value, bool create) {
  if (!normalise(key) || m_key.empty()) return false;
  const bool absolute = m_key[0] == '/';
  prop_node* node = walk(absolute ? &m_root : m_current, m_key.c_str() + (absolute ? 1 : 0), create);
  if (!node || !normalise(value)) return false;
  try {
    node->value = m_key;
  } catch (const std::bad_alloc&) {
    ReportAllocFailure();
    return false;
  }
  node->has_value = true;
  return true;
}

const char* prop_tree::get_value(const char* key) {
  if (!normalise(key)) return nullptr;
  const bool absolute = !m_key.empty() && m_key[0] == '/';
  prop_node* node = walk(absolute ? &m_root : m_current, m_key.c_str() + (absolute ? 1 : 0), false);
  return node && node->has_value ? node->value.c_str() : nullptr;
}

prop_iterator prop_tree::first_child() const { return m_current->child; }

const char* prop_tree::next_child(prop_iterator& it) const {
  if (!it) return nullptr;
  const char* name = it->name.c_str();
  it = it->next;
  return name;
}

namespace configure {

namespace {

// Trims "\t \r\n" at both ends of [*b, *e).
void TrimRange(const char** b, const char** e) {
  while (*b < *e && IsIn(**b, kTrimSet)) ++*b;
  while (*e > *b && IsIn((*e)[-1], kTrimSet)) --*e;
}

bool ReadFileLine(FILE* f, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line->size() >= static_cast<size_t>(kMaxFileLine)) {
      *tooLong = true;
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  return any;
}

}  // namespace

namespace {

bool ReadLine(prop_tree* tree, const char* line, int length) {
  const size_t len = static_cast<size_t>(length);
  if (line[0] == '[' && len >= 2 && line[len - 1] == ']') {
    std::string path = "/";
    path.append(line + 1, len - 2);
    if (!tree->set_category(path.c_str(), true)) {
      std::fprintf(stderr, "[ERROR] configure::load_configure failed ,prop_tree.set_category error : %s\n",
                   path.c_str());
      return false;
    }
    return true;
  }
  const char* eq = static_cast<const char*>(std::memchr(line, '=', len));
  if (!eq || eq == line) {
    std::fprintf(stderr, "[WARN ] configure read property error,invalid format %.*s \n", length, line);
    return false;
  }
  const std::string key(line, static_cast<size_t>(eq - line));
  const char* vb = eq + 1;
  const char* ve = line + len;
  TrimRange(&vb, &ve);
  const std::string value(vb, static_cast<size_t>(ve - vb));
  if (!tree->add_relative_prop(key.c_str(), value.c_str(), true)) {
    std::fprintf(stderr, "[ERROR] configure::load_configure failed ,prop_tree.add_relative_prop error\n");
    return false;
  }
  return true;
}

}  // namespace

bool read_line(prop_tree* tree, const char* line, int length) {
  if (!tree || !line || length <= 0) return false;
  try {
    return ReadLine(tree, line, length);
  } catch (const std::bad_alloc&) {
    ReportAllocFailure();
    return false;
  }
}

bool load_configure_stream(prop_tree* tree, FILE* stream) {
  if (!tree || !stream) return false;
  try {
    std::string line;
    bool tooLong = false;
    while (ReadFileLine(stream, &line, &tooLong)) {
      if (tooLong) {
        std::fprintf(stderr, "[ERROR] configure file failed ,a line is longer than %d characters\n", kMaxFileLine);
        return false;
      }
      const char* b = line.data();
      const char* e = b + line.size();
      TrimRange(&b, &e);
      if (const void* hash = std::memchr(b, '#', static_cast<size_t>(e - b))) e = static_cast<const char*>(hash);
      if (e > b && !read_line(tree, b, static_cast<int>(e - b))) return false;
    }
  } catch (const std::bad_alloc&) {
    ReportAllocFailure();
    return false;
  }
  tree->set_category("/", false);
  return true;
}

bool load_configure(prop_tree* tree, const char* path) {
  if (!path) {
    std::fprintf(stderr, "[ERROR] configure file failed ,configure file is empty\n");
    return false;
  }
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "[ERROR] configure file load failed : %s \n", path);
    return false;
  }
  const bool ok = load_configure_stream(tree, f);
  std::fclose(f);
  return ok;
}

bool load_configure_str(prop_tree* tree, const char* text) {
  if (!tree || !text) return false;
  cstr_tokenizer lines(text);
  lines.set_separators("\r\n");
  if (lines.failed()) {
    ReportAllocFailure();
    return false;
  }
  while (char* piece = lines.next()) {
    if (char* hash = std::strchr(piece, '#')) *hash = '\0';
    const size_t n = std::strlen(piece);
    if (n == 0) continue;
    if (!read_line(tree, piece, static_cast<int>(n))) {
      std::fprintf(stderr, "[ERROR] configure::load_configure_str failed,invalid format\n");
      return false;
    }
  }
  tree->set_category("/", false);
  return true;
}

bool add_prop(prop_tree* tree, const char* key, const char* value, bool overwrite) {
  if (!tree || !key || !value) {
    std::fprintf(stderr, "[ERROR] configure add prop failed,key or val is zero\n");
    return false;
  }
  if (!overwrite && tree->has_value(key)) return false;
  return tree->add_relative_prop(key, value, true);
}

bool get_int(prop_tree* tree, const char* key, int* out) {
  const char* v = tree ? tree->get_value(key) : nullptr;
  if (!v || !out) return false;
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
  *out = static_cast<int>(n);
  return true;
}

bool get_float(prop_tree* tree, const char* key, float* out) {
  const char* v = tree ? tree->get_value(key) : nullptr;
  if (!v || !out) return false;
  char* end = nullptr;
  const float f = std::strtof(v, &end);
  if (end == v || !std::isfinite(f)) return false;
  *out = f;
  return true;
}

bool get_cstr(prop_tree* tree, const char* key, const char** out) {
  const char* v = tree ? tree->get_value(key) : nullptr;
  if (out) *out = v;
  return v != nullptr;
}

bool get_string(prop_tree* tree, const char* key, std::string* out) {
  const char* v = tree ? tree->get_value(key) : nullptr;
  if (!out) return false;
  try {
    if (v) {
      out->assign(v);
    } else {
      out->clear();
    }
  } catch (const std::bad_alloc&) {
    ReportAllocFailure();
    return false;
  }
  return v != nullptr;
}

void clear(prop_tree* tree) {
  if (tree) tree->clear();
}

bool select_category(prop_tree* tree, const char* path) { return tree && tree->set_category(path, false); }

void first_child(prop_tree* tree, prop_iterator* it) {
  if (it) *it = tree ? tree->first_child() : nullptr;
}

}  // namespace configure

cstr_tokenizer::cstr_tokenizer(const char* text, int length) {
  const size_t n = !text ? 0 : length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  try {
    m_separators = " \t\r\n";
    m_buffer.assign(text ? text : "", n);
  } catch (const std::bad_alloc&) {
    m_failed = true;
    std::fprintf(stderr, "[ERROR] cstr_tokenizer malloc memory failed\n");
    return;
  }
  m_exhausted = n == 0;
}

void cstr_tokenizer::set_separators(const char* separators) {
  if (!separators || m_separators == separators) return;
  try {
    m_separators = separators;
  } catch (const std::bad_alloc&) {
    m_failed = true;
    m_exhausted = true;
  }
}

bool cstr_tokenizer::is_separator(char c) const {
  return c == '\0' || m_separators.find(c) != std::string::npos;
}

char* cstr_tokenizer::next() {
  while (!m_exhausted) {
    const size_t start = m_cursor;
    size_t p = start;
    while (p < m_buffer.size() && !is_separator(m_buffer[p])) ++p;
    if (p == m_buffer.size()) {
      m_exhausted = true;
      return p > start ? &m_buffer[start] : nullptr;
    }
    m_buffer[p] = '\0';
    m_cursor = p + 1;
    if (m_cursor >= m_buffer.size()) m_exhausted = true;
    if (p > start) return &m_buffer[start];
  }
  return nullptr;
}

int str_trim(char* text, const char* separators, int length) {
  if (!text) return 0;
  const char* seps = separators ? separators : "";
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  size_t b = 0;
  while (b < n && IsIn(text[b], seps)) ++b;
  while (n > b && IsIn(text[n - 1], seps)) --n;
  if (b > 0) std::memmove(text, text + b, n - b);
  text[n - b] = '\0';
  return static_cast<int>(n - b);
}

void trim_right(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && IsIn(text[n - 1], kTrimSet)) text[--n] = '\0';
}

}  // namespace base_tools
