// The guard every benchmark body runs in: an error of the subject (or of its setup) ends
// that row with the error, which the table shows, instead of ending the benchmark program
// with an uncaught exception. Register a body as Guarded<Body>:
//     BENCHMARK(Guarded<SetChannel_Send>)->Name("SetChannel/Send");
//
// Stateless; usable from any benchmark file.
#pragma once

#include <exception>
#include <string>

#include <benchmark/benchmark.h>

#include "model/PluginError.h"

template <void (*Body)(benchmark::State&)>
void Guarded(benchmark::State& state) {
    try {
        Body(state);
    } catch (const PluginError& e) {
        state.SkipWithError(
            ("error " + std::to_string(e.number) + ": " + e.description.toStdString()).c_str());
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("exception: ") + e.what()).c_str());
    } catch (...) {
        state.SkipWithError("unknown exception");
    }
}
