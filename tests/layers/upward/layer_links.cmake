# Links between the layer libraries as the build writes them: web links its sibling plant, and
# services links the engine that none of its files includes; the model's link to base is fine.
set(TEVRF_LAYER_LINKS
    "model tevrf_model base tevrf_base"
    "services tevrf_services engine tevrf_engine"
    "web tevrf_web plant tevrf_plant"
    "services tevrf_office services tevrf_services")
