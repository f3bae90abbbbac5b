#pragma once
// The engine's side of the model's seam (model/retrieval_seam.h): the queue's events reach the
// running retrieval's account, its manager and the server pauses; the project file gets the jobs
// the threads hold.

namespace kvx {

// Installs the engine's side. It is installed once the program's static objects are made, so
// tests and tools that drive the engine directly have it too; the retrieval's start calls this
// again, which also keeps the engine's side in every program that retrieves.
void InstallEngineSeam();

}  // namespace kvx
