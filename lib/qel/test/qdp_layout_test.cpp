// Wire layouts of the Qdp messages: sizes and offsets that peers rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "uqdp.h"

static_assert(sizeof(QDPHDR) == 3);
static_assert(sizeof(MSG_GET_SWINFO_RSP) == 13);
static_assert(sizeof(MSG_ERROR_RSP) == 2);
static_assert(sizeof(QDP_SWINFO) == 14);
static_assert(offsetof(QDP_SWINFO, ProjectIdent) == 4);
static_assert(sizeof(QDPMESS) == 1212);
// The message follows its descriptor directly, and the codes of a block
// message (after header and count) are 4-byte aligned in every buffer.
static_assert(offsetof(QDPBUFDESC, Msg) == sizeof(BUFDESC));
static_assert((sizeof(BUFDESC) + QDP_HDR_SIZE + 1) % 4 == 0);
static_assert(alignof(QDPBUFDESC) >= 4);

TEST(QdpLayout, CapacityIsTheWholeMessageWithItsTrailer) {
  EXPECT_EQ(QDP_MSG_CAPACITY, 1212);
  QDPBUFDESC buf{};
  EXPECT_EQ(reinterpret_cast<uint8_t *>(&buf.Msg), BufDescData(&buf.Desc));
}
