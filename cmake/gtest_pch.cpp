// The unit that carries the test programs' precompiled header (cmake/Morvo.cmake,
// morvo_add_gtest_pch); it has no code of its own.
