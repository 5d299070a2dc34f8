// A loadable shared object that is no component module: it has none of the entry points.
namespace {
int g_unused = 0;
}
int* RtBareModuleAnchor() {
    return &g_unused;
}
