// The arena of a parsed document: its source text, the attributes the parser
// made and the one copy of each distinct attribute name.
//
// Attributes point into the text instead of holding copies, and lie side by
// side in pages instead of one heap block each, so a large document loads
// and frees in a few big allocations. The parse is the only writer: edits
// after the load go to the heap, so editing never grows the arena.
//
// The arena lives while its document or any attribute made in it lives (an
// attribute may be detached and outlive the document): it counts both and
// frees everything when the count reaches zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qelxml/xdom.h"

class XArena {
public:
  // Pages are aligned to their size, so an attribute finds its arena from
  // its own address.
  static constexpr size_t PageSize = 64 * 1024;

  // A new arena owning the text; the caller holds the one reference.
  static XArena* Create(XString&& text);
  // The same for the first size characters of a buffer.
  static XArena* Create(std::unique_ptr<XChar[]> buffer, size_t size);

  // Parses the arena's text into a new document, which takes over the
  // caller's reference (CXDocument::Parse).
  static std::unique_ptr<CXDocument> Parse(XArena* arena, CXNodeFactory* factory, CXParseInfo* info);

  XStringView Text() const { return Source; }

  // Room for one attribute in a page of this arena. The caller constructs
  // it there and takes a reference for it (Acquire).
  void* AllocateAttribute()
  {
    if (static_cast<size_t>(Limit - Next) < sizeof(CXAttribute)) {
      NewPage();
    }
    void* room = Next;
    Next += sizeof(CXAttribute);
    return room;
  }
  // The arena's one copy of the name, made on first use.
  const XString* Intern(XStringView name);
  // Drops the name index once the parse is over.
  void EndParse();

  // Counts the texts of this arena's attributes that went to the heap; as
  // long as there are none, the attributes need no destructor calls.
  void NoteOwnedText() { OwnedTexts.fetch_add(1, std::memory_order_relaxed); }
  bool HasOwnedTexts() const { return OwnedTexts.load(std::memory_order_relaxed) != 0; }

  void Acquire(size_t count) { References.fetch_add(count, std::memory_order_relaxed); }
  // Frees the arena when the last reference goes.
  void Release(size_t count);

  // The arena that holds an attribute made by AllocateAttribute.
  static XArena* Of(const void* attribute);

private:
  XArena(XString&& text, std::unique_ptr<XChar[]> buffer, size_t size)
      : SourceString(std::move(text)), SourceBuffer(std::move(buffer)),
        Source(SourceBuffer != nullptr ? XStringView(SourceBuffer.get(), size) : XStringView(SourceString))
  {
  }
  ~XArena();
  void NewPage();

  struct PageHeader {
    XArena* Owner;
  };

  std::atomic<size_t> References{1};
  std::atomic<size_t> OwnedTexts{0};
  XString SourceString;                 // the text, when handed over as a string
  std::unique_ptr<XChar[]> SourceBuffer; // or when read into a buffer
  XStringView Source;
  std::vector<void*> Pages;
  char* Next = nullptr;  // free room in the newest page
  char* Limit = nullptr;
  std::deque<XString> Names; // stable addresses
  std::unordered_map<XStringView, const XString*> NameIndex;
};
