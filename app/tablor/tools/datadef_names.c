/* The firmware library header every generated file includes. */
#include <datadef.h>
