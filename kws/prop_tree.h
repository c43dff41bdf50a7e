// The recogniser's configuration tree and its loader.
//
// prop_tree: named nodes with text values. A key is a path of components separated by "."
// (two dots: three components); a leading "/" makes it absolute (from the root), else it starts
// at the current category (the root at first). Every key, path and value given to the tree is
// trimmed of blanks, tabs, CR and LF first. New children go in front of their siblings, so
// iterating a category lists its children newest first.
//
// configure: fills a tree from a file or a text of lines
//   [category]          selects /category (created when missing); "[]" selects the root
//   key = value         stores value under key, relative to the current category
//   # ...               a comment, anywhere in a line
// and reads typed values back. Numbers are checked: get_int refuses what is not an int (letters
// only, or out of range) and get_float what is not a finite float; a number followed by other
// characters gives the number.
//
// Failures are written to standard error ("[ERROR] ...", "[WARN ] ...") and reported as false;
// an allocation failure is one of them (nothing here ends the process). A failed load keeps what
// it stored before the failing line. One thread at a time uses a tree.
#pragma once
#include <cstdio>
#include <string>

namespace base_tools {

struct prop_node {
  std::string name;
  std::string value;
  bool has_value = false;
  prop_node* next = nullptr;   // next sibling
  prop_node* child = nullptr;  // first child
};
using prop_iterator = const prop_node*;

class prop_tree {
 public:
  prop_tree();
  virtual ~prop_tree();
  prop_tree(const prop_tree&) = delete;
  prop_tree& operator=(const prop_tree&) = delete;

  // Frees every node below the root and makes the root current.
  void clear();
  // Makes the node at path current (created when missing and create is set); false for an empty
  // path, a missing node, an empty component ("a..b") or an allocation failure.
  bool set_category(const char* path, bool create);
  // Stores value (none or empty: the empty value) in the node at key; false for an empty key or
  // when the node cannot be reached.
  bool add_relative_prop(const char* key, const char* value, bool create);
  // The value at key, null when the node or its value is missing. Valid until the tree changes.
  const char* get_value(const char* key);
  bool has_value(const char* key) { return get_value(key) != nullptr; }
  // Iteration over the children of the current category.
  prop_iterator first_child() const;
  // The name under the iterator (advancing it), null at the end.
  const char* next_child(prop_iterator& it) const;

 private:
  // Copies text into the key buffer, trimmed; false on allocation failure.
  bool normalise(const char* text);
  prop_node* walk(prop_node* start, const char* path, bool create);

  std::string m_key;
  prop_node m_root;
  prop_node* m_current;
};

namespace configure {

bool load_configure(prop_tree* tree, const char* path);
// As load_configure, from an open stream (read from its position to its end; not closed).
bool load_configure_stream(prop_tree* tree, FILE* stream);
bool load_configure_str(prop_tree* tree, const char* text);
// One line of length bytes: a category line or a key = value line.
bool read_line(prop_tree* tree, const char* line, int length);
// Stores value at key unless the key already has a value and overwrite is false.
bool add_prop(prop_tree* tree, const char* key, const char* value, bool overwrite);
bool get_int(prop_tree* tree, const char* key, int* out);
bool get_float(prop_tree* tree, const char* key, float* out);
bool get_cstr(prop_tree* tree, const char* key, const char** out);
bool get_string(prop_tree* tree, const char* key, std::string* out);
void clear(prop_tree* tree);
bool select_category(prop_tree* tree, const char* path);
void first_child(prop_tree* tree, prop_iterator* it);

}  // namespace configure

// Splits a private copy of a text at separator characters (" \t\r\n" unless replaced); a NUL
// inside the text is a separator too, and consecutive separators give no empty tokens.
class cstr_tokenizer {
 public:
  // length -1: the text's own length. A null or empty text yields nothing.
  cstr_tokenizer(const char* text, int length = -1);
  void set_separators(const char* separators);
  // The next token (valid while the tokenizer lives), null when exhausted.
  char* next();
  // True when the copy of the text could not be made (the tokenizer then yields nothing).
  bool failed() const { return m_failed; }

 private:
  bool is_separator(char c) const;
  std::string m_buffer;
  std::string m_separators;
  size_t m_cursor = 0;
  bool m_exhausted = true;
  bool m_failed = false;
};

// Trims separator characters at both ends of text in place (the rest moved to the start) and
// returns the new length. length -1: the text's own length.
int str_trim(char* text, const char* separators, int length = -1);
// Removes trailing LF, CR, blanks and tabs in place.
void trim_right(char* text);

}  // namespace base_tools
