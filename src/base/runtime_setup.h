#pragma once

namespace tev {

// Settings of the runtime for the whole process, made before Qt does anything: the first call of
// main() in the program and in every test program.
void PrepareRuntime();

} // namespace tev
