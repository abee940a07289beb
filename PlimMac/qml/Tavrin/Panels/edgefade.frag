// Fades its item out toward its trailing edge: fully drawn up to `fadeFrom` of its width, then linearly
// to clear at the edge.
#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float fadeFrom;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    float x = qt_TexCoord0.x;
    float keep = x <= fadeFrom ? 1.0 : clamp((1.0 - x) / max(1.0 - fadeFrom, 0.0001), 0.0, 1.0);
    fragColor = texture(source, qt_TexCoord0) * (keep * qt_Opacity);
}
