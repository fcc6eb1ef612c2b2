// Our own declarations of the Objective-C runtime calls the macOS backend
// makes, written from what the backend relies on, for compiling it in
// syntax-only mode on Linux. Not a copy of any platform header.
#pragma once

typedef bool BOOL;
#define YES true
#define NO false
#define nil nullptr

typedef void (*IMP)(void);

extern "C" {
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
BOOL class_respondsToSelector(Class cls, SEL sel);
SEL sel_registerName(const char* name);
}
