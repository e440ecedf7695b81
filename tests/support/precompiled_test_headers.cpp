// The translation unit that the white-box programs' precompiled headers are
// built for (tests/CMakeLists.txt); it holds no code of its own.
