#pragma once

// The interface's introspection document, data/org.hopvane.Hopvane.Downloads.xml,
// built in as it stands in the repository.
const char* BusIntrospectionDocument();
