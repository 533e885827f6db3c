// Detectors of the toy geometry, made by scripts/make-toy-detectors.
// Each entry names its wire geometry file and its field response file(s); the first of a
// list of field files is the nominal one.
{
    "toy-large": {
        wires: "toy-large-wires.json",
        fields: ["toy-large-fields.json"],
    },
    "toy-small": {
        wires: "toy-small-wires.json",
        fields: "toy-small-fields.json",
    },
}
