#pragma once

// The bytes of one embedded resource by resource name, living for the whole process; null with size 0 for a
// null, empty or unknown name. Stand-in until the resources are embedded: no resource is known yet.
const char* getNamedResource(const char* resourceName, int& dataSizeInBytes);
