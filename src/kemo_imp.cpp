// Placeholder definitions; the operations land group by group.
#include "kemo_imp.h"

int errorCounter = 0;

kemo_imp::kemo_imp() : pSys(nullptr) { init_sys(); }

int kemo_imp::init_sys() { return 0; }

int kemo_imp::reboot_system() { return -1; }

int kemo_imp::set_time_and_date(int /*hour*/, int /*minutes*/, int /*seconds*/, int /*day*/, int /*month*/, int /*year*/) { return -1; }

int kemo_imp::get_time_and_date(int &/*hour*/, int &/*minutes*/, int &/*seconds*/, int &/*day*/, int &/*month*/, int &/*year*/) { return -1; }

int kemo_imp::get_version(std::string &/*version*/) { return -1; }

int kemo_imp::update_version(const char */*src_path*/) { return -1; }

int kemo_imp::get_update_status(int &/*status*/) { return -1; }

int kemo_imp::get_camera_config(int /*csi_num*/, int /*cam_num*/, std::string &/*cam_name*/) { return -1; }

int kemo_imp::get_csi_config(int &/*csi0cng*/, int &/*csi1cng*/) { return -1; }

int kemo_imp::set_csi_config(int /*csi0cng*/, int /*csi1cng*/) { return -1; }

int kemo_imp::get_sensor_active_count(int &/*num_active_dev*/) { return -1; }

int kemo_imp::get_sensor_info(int &/*dev_num*/, int &/*mode_count*/, int &/*sel_mode_i*/, int &/*log_dev_num*/) { return -1; }

int kemo_imp::set_sensor_mode_by_i(int &/*dev_idx*/, int &/*mode_index*/) { return -1; }

int kemo_imp::get_sensor_mode_by_i(int &/*dev_idx*/, int &/*mode_id*/, int &/*is_select*/, int &/*width*/, int &/*height*/, int &/*fps*/) { return -1; }

int kemo_imp::get_camera_info_count(int &/*camera_info_count*/) { return -1; }

int kemo_imp::get_camera_info(int /*id*/, int &/*dev_type*/, int &/*dev_index*/, int &/*mch*/, int &/*vstate*/, int &/*vmode*/, int &/*fps*/, int &/*devid*/, int &/*format*/, int &/*width*/, int &/*height*/, char */*eth_ip*/, int &/*eth_port*/) { return -1; }

int kemo_imp::set_network(int /*net*/, int /*usb_type*/, int /*enabled*/, int /*mode*/, const char */*ip*/, const char */*mask*/, const char */*gateway*/, const char */*subnet*/, const char */*min_subnet*/, const char */*max_subnet*/) { return -1; }

int kemo_imp::get_network(int /*type*/, int &/*usb_type*/, int &/*enabled*/, int &/*mode*/, char */*ip*/, char */*mask*/, char */*gateway*/, char */*subnet*/, char */*min_subnet*/, char */*max_subnet*/) { return -1; }

int kemo_imp::get_actvnet(int /*net_id*/, int &/*is_active*/, char */*mac*/, char */*ip*/) { return -1; }

int kemo_imp::set_mux(int /*mux*/, int /*operation*/) { return -1; }

int kemo_imp::get_mux_streaming_state(int &/*state*/) { return -1; }

int kemo_imp::get_mux_streaming_info(int /*mux*/, int &/*is_active*/, int &/*protocol*/, int &/*bitrate*/, int &/*frame_counter*/, int &/*pic_width*/, int &/*pic_height*/, int &/*fps*/, int &/*qualty*/) { return -1; }

int kemo_imp::set_fastenc(int /*mux*/, int /*enable_bits*/, int /*bitrate*/, int /*fps*/, int /*w*/, int /*h*/) { return -1; }

int kemo_imp::get_fastenc(int /*mux*/, int &/*bitrate*/, int &/*fps*/, int &/*w*/, int &/*h*/) { return -1; }

int kemo_imp::set_video_encoding_quality(int /*mux*/, int /*enc_mode*/, int /*bitrate*/, int /*gop*/) { return -1; }

int kemo_imp::get_video_encoding_quality(int /*mux*/, int &/*enc_mode*/, int &/*bitrate*/, int &/*gop*/) { return -1; }

int kemo_imp::set_video_frame_rate(int /*mux*/, int /*frame_rate_mode*/, int /*time_laps*/) { return -1; }

int kemo_imp::get_video_frame_rate(int /*mux*/, int &/*frame_rate_mode*/, int &/*time_laps*/) { return -1; }

int kemo_imp::set_stream_params(int /*mux*/, int /*auto_bits*/, int /*video_ch*/, int /*audio_ch*/, int /*data_ch*/, int /*net_interface*/, int /*protocol*/, int /*mode*/, int /*dst_port*/, const char */*dst_ip*/, int /*uart_port*/, int /*display*/) { return -1; }

int kemo_imp::get_stream_params(int /*mux*/, int &/*auto_bits*/, int &/*video_ch*/, int &/*audio_ch*/, int &/*data_ch*/, int &/*net_interface*/, int &/*protocol*/, int &/*mode*/, int &/*dst_port*/, char */*dst_ip*/, int &/*uart_port*/, int &/*display*/) { return -1; }

int kemo_imp::get_mux_state() { return -1; }

int kemo_imp::get_sysinfo(unsigned char */*resp*/) { return -1; }

int kemo_imp::get_storage_info(int /*dev_idx*/) { return -1; }

int kemo_imp::set_record_params(int /*mux*/, int /*index_mode*/, int /*protocol*/, int /*cycle_mode*/, int /*cycle_time_sec*/, int /*prefix_no*/) { return -1; }

int kemo_imp::set_record_operation(int /*mux*/, int /*operation*/) { return -1; }

int kemo_imp::set_cyclic_trigger(int /*mux*/) { return -1; }

int kemo_imp::set_data_src_param(int /*data_id*/, int /*src_type*/, int /*src_ip*/, int /*src_port*/, int /*protocol*/, int /*uart_num*/, int /*baud_rate*/, int /*flow_ctrl*/, int /*rec_opt*/) { return -1; }

int kemo_imp::get_data_src_param(int /*data_id*/) { return -1; }

int kemo_imp::format_device(int /*dev_id*/, int /*format_type*/) { return -1; }

int kemo_imp::get_temperature() { return -1; }

int kemo_imp::sonybrx(char */*text*/, int /*text_size*/) { return -1; }
