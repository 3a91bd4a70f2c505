# Sourced by the build scripts: sets build_folder, the checkout's build folder for the compiler this
# shell asks for. CMake fixes a folder's compiler at its first configure and ignores CC and CXX
# afterwards, so a clang build (CXX naming clang, e.g. CC=clang CXX=clang++) gets build-clang/ and
# never lands in, or mixes with, the default build/.
case "$(basename "${CXX:-c++}")" in
  clang*) build_folder=build-clang ;;
  *) build_folder=build ;;
esac
