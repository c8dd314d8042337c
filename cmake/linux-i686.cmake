# Debian's cross compiler for 32-bit x86 Linux. Its programs run natively here, on the i386
# libraries that multiarch installs beside the native ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++-12)

# Multiarch keeps i386 libraries such as libX11 in /usr/lib/i386-linux-gnu, a directory that
# the compiler's i686 triplet does not name.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
