// The custom tree file: headings of the user's own, each grouping chosen
// parameters under descriptions of the user's own.
//
//   <CustomTree>
//     <node Desc="Heading">
//       <leaf Param="Param.Group.Name" Desc="%desc (raw)"/>
//       <node Desc="Sub-heading"> ... </node>
//     </node>
//   </CustomTree>
//
// The root's name and "node"/"leaf" are compared without regard to case. In
// a leaf's Desc "%desc" stands for the parameter's own description and "%%"
// for "%" (replaced in that order).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "parvane/xptree.h"

// One heading: its text, the copies of its leaves' parameters (children of
// the container, in file order) and its sub-headings.
struct CustomTreeNode {
  XString Text;
  std::unique_ptr<CXpNode> Container;  // made by the tree's node factory
  std::vector<std::unique_ptr<CustomTreeNode>> Children;
};

struct CustomTreeResult {
  bool ok = false;
  // When not ok: the reason, one of "Wrong file format", "Wrong file format -
  // missing node description", "Wrong file format - leaf doesn't have Param",
  // "Wrong file format - leaf has invalid path", "Wrong file format - invalid
  // xml node", or a text saying that the file did not load.
  std::string error;
  // The headings read up to the error (all of them on success), and the root
  // container holding the leaves placed directly below the root.
  CustomTreeNode root;
};

// Reads the file against the parameter tree. A leaf's copy keeps the
// parameter's path and index; its description is the leaf's Desc (an
// attribute the copy gets when the parameter had none). A leaf may name a
// group: its copy has no children, and its row fails its reads without a
// request (a group has no code).
CustomTreeResult LoadCustomTree(const std::string &path, CXpTree &tree);
