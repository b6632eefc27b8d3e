// Arena of a parsed document.
#include "xarena.h"

#include <cstdlib>
#include <new>

// Backs attributes with page-aligned memory, stores each distinct name once, and deletes itself
// when the reference count that Create starts at one is used up.
XArena* XArena::Create(XString&& text)
{
  return new XArena(std::move(text), nullptr, 0);
}

XArena* XArena::Create(std::unique_ptr<XChar[]> buffer, size_t size)
{
  return new XArena(XString(), std::move(buffer), size);
}

XArena::~XArena()
{
  for (void* page : Pages) {
    std::free(page);
  }
}

void XArena::NewPage()
{
  static_assert(alignof(CXAttribute) <= alignof(PageHeader) &&
                sizeof(PageHeader) % alignof(CXAttribute) == 0);
  void* page = std::aligned_alloc(PageSize, PageSize);
  if (page == nullptr) {
    throw std::bad_alloc();
  }
  Pages.push_back(page);
  static_cast<PageHeader*>(page)->Owner = this;
  Next = static_cast<char*>(page) + sizeof(PageHeader);
  Limit = static_cast<char*>(page) + PageSize;
}

const XString* XArena::Intern(XStringView name)
{
  const auto found = NameIndex.find(name);
  if (found != NameIndex.end()) {
    return found->second;
  }
  const XString* kept = &Names.emplace_back(name);
  // The key must view the kept copy, since the caller's name may go away; deque elements do not
  // move as more are added.
  NameIndex.emplace(XStringView(*kept), kept);
  return kept;
}

void XArena::EndParse()
{
  NameIndex = {};
}

void XArena::Release(size_t count)
{
  if (count != 0 && References.fetch_sub(count, std::memory_order_acq_rel) == count) {
    delete this;
  }
}

XArena* XArena::Of(const void* attribute)
{
  // Clearing the low 16 bits turns an address such as 0x52345678 into 0x52340000, the page start
  // where NewPage put the owner.
  const auto page = reinterpret_cast<uintptr_t>(attribute) & ~static_cast<uintptr_t>(PageSize - 1);
  return reinterpret_cast<const PageHeader*>(page)->Owner;
}
