// The whole XML library: text type, document model, parser, writer, files.
#pragma once

#include "qelxml/xstring.h"
#include "qelxml/xdom.h"
#include "qelxml/xfile.h"
